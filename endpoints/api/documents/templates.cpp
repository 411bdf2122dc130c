// A spec's output template: a starter scaffold, and reading and writing the template file.
#include <functional>
#include <string>

#include "base/errors/fs_error.h"
#include "base/files/read_file.h"
#include "base/jsonrecord/record.h"
#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/documents/handlers.h"
#include "features/artifacts/experiment_adapter.h"
#include "features/docgen/scaffold.h"
#include "manage/laboratory/registry/registry.h"
#include "manage/laboratory/scenario/documents.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::documentsapi {

// Body of the scaffold request. An empty SpecName picks the scenario's first spec, and an empty
// ExperimentID asks for a scaffold without example data.
struct templateScaffoldRequest {
  std::string SpecName;
  std::string ExperimentID;
};
// Reply to a successful write: the entity as finally resolved, which may come from the chosen spec
// rather than from the query, and the path the template was stored under.
struct templateWritten {
  std::string Entity;
  std::string Path;
};

}  // namespace ot::documentsapi

template <>
struct ot::jsonrecord::Record<ot::documentsapi::templateScaffoldRequest> {
  using R = ot::documentsapi::templateScaffoldRequest;
  static constexpr std::string_view kName = "templateScaffoldRequest";
  static constexpr auto kFields =
      std::tuple{Field("spec_name", &R::SpecName), Field("experiment_id", &R::ExperimentID)};
};
template <>
struct ot::jsonrecord::Record<ot::documentsapi::templateWritten> {
  using R = ot::documentsapi::templateWritten;
  static constexpr std::string_view kName = "templateWritten";
  static constexpr auto kFields = std::tuple{Field("entity", &R::Entity), Field("path", &R::Path)};
};

namespace ot::documentsapi {
namespace {

// Doubles as the list writeTemplate sweeps for leftovers. An extension that TemplateExt can return
// but that is absent here would survive a later write in another format.
constexpr std::string_view kTemplateExts[] = {"md", "html", "typ"};
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

using ErrorWriter = std::function<void(http::ResponseWriter&, const Error&)>;

// Either sentinel means the file is absent. readTemplate turns that into a 404, while
// writeTemplate accepts it when removing a format that was never stored.
bool IsMissing(const Error& err) { return Is(err, files::ErrMissing) || Is(err, ErrNotExist); }

// The live objects of the target for the request's caller; failures go to `fail`.
template <class TargetFn>
std::optional<registry::LabObjects> ObjectsFor(const apicore::Core& core, http::ResponseWriter& w,
                                               const http::Request& r, TargetFn target_fn, const ErrorWriter& fail) {
  // Resolves in three steps, each needing the one before: target, then actor, then objects. Every
  // failing step has already answered through `fail`, so a caller that gets nullopt must return
  // without writing to `w` again.
  auto target = target_fn(r);
  if (!target.ok()) {
    fail(w, target.error());
    return std::nullopt;
  }
  apicore::RequestCaller caller = apicore::callerFromContext(r.Ctx);
  Result<models::Actor> actor = core.laboratory().CreateActor(r.Ctx, caller.caller, access::Target(*target));
  if (!actor.ok()) {
    fail(w, actor.error());
    return std::nullopt;
  }
  Result<registry::LabObjects> objects = core.laboratory().NewLabObjects(r.Ctx, *actor);
  if (!objects.ok()) {
    fail(w, objects.error());
    return std::nullopt;
  }
  return *objects;
}

// Entity "order" with extension "md" gives "templates/order.md". The entity goes into the path
// unchanged, so callers run ValidPathID on it first.
std::string TemplatePath(std::string_view entity, std::string_view ext) {
  return "templates/" + std::string(entity) + "." + std::string(ext);
}

labscenario::RelativeScenarioFile File(std::string path) { return labscenario::RelativeScenarioFile{std::move(path)}; }

}  // namespace

void Handlers::handleTemplateScaffold(http::ResponseWriter& w, const http::Request& r) const {
  templateScaffoldRequest req;
  // A true result means the body could not be used and the answer is already written.
  if (apicore::ReadJSONBody(w, r, req)) return;
  const std::string slug = r.PathValue("scenario");
  const bool with_experiment = !req.ExperimentID.empty();
  // The error writer follows the kind of target: scenario errors carry the slug, experiment errors
  // go through the interactive map. `slug` is captured by reference, which holds because `fail` is
  // used only within this call.
  ErrorWriter fail = [&slug](http::ResponseWriter& out, const Error& err) { writeScenarioError(out, slug, err); };
  if (with_experiment) {
    fail = [](http::ResponseWriter& out, const Error& err) {
      apicore::WriteInteractiveError(out, std::optional<Error>(err));
    };
  }
  std::optional<registry::LabObjects> live =
      with_experiment ? ObjectsFor(core_, w, r, apicore::ExperimentTarget, fail)
                      : ObjectsFor(core_, w, r, apicore::ScenarioTarget, fail);
  if (!live) return;
  // Ids are compared as written: the experiment's own id is lower case.
  if (with_experiment &&
      (live->Experiment == nullptr || live->Experiment->Record().ID.String() != req.ExperimentID)) {
    // The sentinel is wrapped with %w, so the error writer can still recognise it as not found
    // under the added text.
    fail(w, printfmt::Errorf("experiment %q: %w", req.ExperimentID, Error::From(models::ErrNotFound)));
    return;
  }
  Result<docgen::Config> config = live->Scenario->DocgenConfig();
  if (!config.ok()) {
    // A scenario without specs is an absent resource and answers 404; any other failure to read
    // the configuration is a 500.
    if (Is(config.error(), labscenario::ErrNoDocumentSpecs)) {
      apicore::WriteError(w, 404, "scenario has no document specs: " + slug);
    } else {
      apicore::WriteError(w, 500, apicore::ClientMessage(config.error()));
    }
    return;
  }
  const docgen::DocSpec* spec = nullptr;
  // The first match in document order wins. With specs "a" and "b", an empty name picks "a", "b"
  // picks "b", and "c" leaves `spec` null and ends in the 404 below, as does an empty list. `spec`
  // points into `config`, which must stay alive until the scaffold is rendered.
  for (const docgen::DocSpec& candidate : config->documents) {
    if (req.SpecName.empty() || candidate.name == req.SpecName) {
      spec = &candidate;
      break;
    }
  }
  if (spec == nullptr) {
    apicore::WriteError(w, 404, "spec not found: " + req.SpecName);
    return;
  }
  // Stays default-constructed without an experiment, so the scaffold is then rendered from the
  // spec alone.
  docgen::ExampleDataResult example;
  if (with_experiment) {
    Result<labexperiment::LabExperiment::Facade> run = live->Experiment->Runtime();
    if (!run.ok()) {
      apicore::WriteInteractiveError(w, std::optional<Error>(run.error()));
      return;
    }
    // `view` is built on the runtime that `run` holds, and `source` on `view`. Declared in this
    // order, each is destroyed before the one it was built from.
    artifacts::FacadeView view(**run);
    artifacts::ExperimentSource source(view, "", spec->entity);
    example = docgen::ExampleData(*spec, source);
  }
  writeText(w, kPlainText, docgen::ScaffoldTemplate(*spec, example.instance, example.lookups));
}

void Handlers::handleOutputTemplate(http::ResponseWriter& w, const http::Request& r) const {
  // GET and PUT share this one entry point; the method alone decides between reading and writing.
  if (r.Method == "GET") {
    readTemplate(w, r);
  } else if (r.Method == "PUT") {
    writeTemplate(w, r);
  } else {
    apicore::WriteError(w, 405, "method not allowed");
  }
}

void Handlers::readTemplate(http::ResponseWriter& w, const http::Request& r) const {
  const std::string entity = r.Query("entity");
  const std::string format = r.Query("format");
  if (entity.empty()) {
    apicore::WriteError(w, 400, "entity query param is required");
    return;
  }
  // The entity names a file under templates/: "../x" would reach the package root.
  if (!apicore::ValidPathID(entity)) {
    apicore::WriteError(w, 400, "invalid entity");
    return;
  }
  // TemplateExt gets `w` because it answers for a format it rejects. It runs before the scenario
  // is loaded, so a bad query costs no lookup.
  std::optional<std::string> ext = TemplateExt(w, format);
  if (!ext) return;
  auto live = apicore::RequestObjects(core_, w, r, apicore::ScenarioTarget);
  if (!live) return;
  const labscenario::Scenario& scenario = *live->Scenario;
  std::string path = TemplatePath(entity, *ext);
  // Without a format the spec's own template file wins.
  if (format.empty()) {
    // A scenario without document specs is no error here: `path` keeps the value built from the
    // entity and the extension TemplateExt chose for the empty format. Other configuration errors
    // stop the read.
    Result<docgen::Config> config = scenario.DocgenConfig();
    if (!config.ok() && !Is(config.error(), labscenario::ErrNoDocumentSpecs)) {
      apicore::WriteError(w, 500, "reading document specs: " + apicore::ClientMessage(config.error()));
      return;
    }
    if (config.ok()) {
      for (const docgen::DocSpec& spec : config->documents) {
        // Specs of the same entity with no template_ref are passed over, so a later one that has
        // it can still supply the path.
        if (spec.entity == entity && !spec.template_ref.empty()) {
          path = spec.template_ref;
          break;
        }
      }
    }
  }
  Result<std::string> bytes = scenario.ReadScenarioFile(File(path));
  if (!bytes.ok()) {
    if (IsMissing(bytes.error())) {
      apicore::WriteError(w, 404, "no template for entity: " + entity);
    } else {
      apicore::WriteError(w, 500, "reading template: " + apicore::ClientMessage(bytes.error()));
    }
    return;
  }
  writeText(w, kPlainText, *bytes);
}

void Handlers::writeTemplate(http::ResponseWriter& w, const http::Request& r) const {
  // Not const, unlike in readTemplate: when the query leaves it empty, the chosen spec fills it in
  // below.
  std::string entity = r.Query("entity");
  const std::string spec_name = r.Query("spec");
  std::optional<std::string> ext = TemplateExt(w, r.Query("format"));
  if (!ext) return;
  // An empty entity passes, since a spec name or the first spec may still determine it.
  if (!entity.empty() && !apicore::ValidPathID(entity)) {
    apicore::WriteError(w, 400, "invalid entity");
    return;
  }
  auto live = apicore::RequestObjects(core_, w, r, apicore::ScenarioTarget);
  if (!live) return;
  labscenario::Scenario& scenario = *live->Scenario;
  // An oversized template is refused whole: a cut one would store a different template.
  std::optional<std::string_view> body = apicore::ReadBody(w, r, kTemplateBodyLimit);
  if (!body) return;
  Result<docgen::Config> config = scenario.DocgenConfig();
  if (!config.ok()) {
    if (Is(config.error(), labscenario::ErrNoDocumentSpecs)) {
      apicore::WriteError(w, 404, "scenario has no document specs: " + r.PathValue("scenario"));
    } else {
      apicore::WriteError(w, 500, apicore::ClientMessage(config.error()));
    }
    return;
  }
  // A copy rather than a pointer, because template_ref is changed below before the spec is stored.
  std::optional<docgen::DocSpec> chosen;
  // Tries entity, then spec name, then the default on each spec in turn. Take specs invoice
  // (entity order) and label (entity parcel): entity=parcel picks label, spec=label picks label
  // and sets the entity to parcel, and neither parameter picks invoice.
  for (const docgen::DocSpec& spec : config->documents) {
    if (!entity.empty() && spec.entity == entity) {
      chosen = spec;
      break;
    }
    if (!spec_name.empty() && spec.name == spec_name) {
      chosen = spec;
      entity = spec.entity;
      break;
    }
    if (entity.empty() && spec_name.empty()) {
      chosen = spec;
      entity = spec.entity;
      break;
    }
  }
  if (!chosen) {
    apicore::WriteError(w, 404, printfmt::Sprintf("no spec for entity %q", entity));
    return;
  }
  // Checked again because the entity may now come from the spec, which the check on the query
  // never saw; it is about to become part of a file name.
  if (!apicore::ValidPathID(entity)) {
    apicore::WriteError(w, 400, "invalid entity");
    return;
  }
  const std::string path = TemplatePath(entity, *ext);
  // The new file is written before any other format is removed, so a refused or failed write
  // leaves those files in place.
  if (Status written = scenario.WriteScenarioFile(File(path), *body); !written.ok()) {
    if (Is(written.error(), models::ErrReadOnly)) {
      apicore::WriteError(w, 403, "scenario is read-only");
    } else {
      apicore::WriteError(w, 500, "saving template: " + apicore::ClientMessage(written.error()));
    }
    return;
  }
  // One template per entity: the other formats would shadow or confuse the one just written.
  for (std::string_view other : kTemplateExts) {
    // After a write as "html", "templates/order.md" and "templates/order.typ" are removed and the
    // new file is skipped.
    if (other == *ext) continue;
    Status removed = scenario.RemoveScenarioFile(File(TemplatePath(entity, other)));
    if (!removed.ok() && !IsMissing(removed.error())) {
      apicore::WriteError(w, 500, "removing stale template: " + apicore::ClientMessage(removed.error()));
      return;
    }
  }
  // Points the spec at the new file, which is how readTemplate finds it when no format is given.
  // Stored last, so the reference is recorded only once the file exists.
  chosen->template_ref = path;
  if (Status stored = scenario.SetDocumentSpec(r.Ctx, entity, *chosen); !stored.ok()) {
    apicore::WriteError(w, 500, "saving spec: " + apicore::ClientMessage(stored.error()));
    return;
  }
  apicore::WriteJSON(w, 200, templateWritten{.Entity = entity, .Path = path});
}

}  // namespace ot::documentsapi
