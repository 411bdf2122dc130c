// Documents about the entities of a scenario's experiment: the spec of the entity kind (declared,
// else a default of every field), its template, and the artifacts' render or draft over the
// experiment's resident run.
#include <algorithm>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "features/artifacts/artifacts.h"
#include "features/artifacts/experiment_adapter.h"
#include "manage/laboratory/scenario/documents.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {
namespace {

// Wrapping with %w keeps the sentinel in the chain, so callers can test for an invalid request
// while the text gives the reason.
Error InvalidRequest(std::string_view what) {
  return printfmt::Errorf("%w: %s", Error::From(artifacts::ErrInvalidDocumentRequest), what);
}

// A configuration from a request gets the checks of a configuration read from documents.yaml.
Status CheckRequestConfig(const docgen::Config& config) {
  // The configuration is written out as YAML and parsed again, so the parser's rules also hold for
  // one built in memory: a document without sections is refused here. The parsed copy is dropped
  // and the caller goes on with its own.
  auto text = docgen::ConfigYAML(config);
  if (!text)
    return Fail(
        printfmt::Errorf("%w: document config: %w", Error::From(artifacts::ErrInvalidDocumentRequest), text.error()));
  if (auto parsed = docgen::ParseConfig(*text); !parsed) {
    return Fail(
        printfmt::Errorf("%w: document config: %w", Error::From(artifacts::ErrInvalidDocumentRequest), parsed.error()));
  }
  return {};
}

// The two halves are chosen together: written narratives go with Persist, prompted ones with
// Discard.
struct RenderMode {
  docgen::Narrative Narrative;
  artifacts::Persistence Persistence;
};

Result<RenderMode> renderMode(const models::Actor& actor, const DocumentRender& mode) {
  if (const auto* persist = std::get_if<PersistDocument>(&mode)) {
    // An actor without a workbench is treated like one without write permission. Only persisting
    // asks for this; a preview needs no write access.
    std::optional<models::ResolvedWorkbench> workbench = actor.Objects().Workbench;
    if (!workbench || !workbench->Permissions.Write) {
      return Fail(printfmt::Errorf("rendering a document persists it: %w", Error::From(models::ErrReadOnly)));
    }
    // The limit is on the sum: two texts of 600,000 bytes make 1,200,000, over the 1,048,576
    // allowed, though either would pass alone. A sum equal to the limit is accepted.
    size_t bytes = 0;
    for (const std::string& text : persist->Narratives) bytes += text.size();
    if (bytes > kMaxNarrativeBytes) return Fail(InvalidRequest("the narratives are too large"));
    return RenderMode{docgen::WrittenNarrative{.Texts = persist->Narratives, .Model = persist->Model},
                      artifacts::Persist{}};
  }
  if (std::holds_alternative<PreviewDocument>(mode)) {
    return RenderMode{docgen::PromptNarrative{}, artifacts::Discard{}};
  }
  // Reached for monostate, so a request that leaves the mode out is refused instead of being taken
  // as a preview.
  return Fail(InvalidRequest("a render must name its mode"));
}

// Maps the format to the extension that RenderDocument puts on the template reference. Empty means
// "md"; other names, such as "pdf", are refused.
Result<std::string> templateExtension(std::string_view format) {
  if (format.empty() || format == "md") return std::string("md");
  if (format == "typ" || format == "html") return std::string(format);
  return Fail(printfmt::Errorf("%w: unknown document format %q; want %q, %q or %q",
                            Error::From(artifacts::ErrInvalidDocumentRequest), format, "md", "html", "typ"));
}

// Every field of the entity kind's machine, in order, under a heading of its name.
std::optional<docgen::DocSpec> defaultDocumentSpec(const model::Config* config, std::string_view entity) {
  // No spec is an answer here, not an error: the caller turns it into the refusal that names the
  // entity.
  if (entity.empty() || config == nullptr) return std::nullopt;
  // The entity must equal a machine's name exactly, including case.
  auto it = std::find_if(config->StateMachines.begin(), config->StateMachines.end(),
                         [&](const model::StateMachine& m) { return m.Name == entity; });
  if (it == config->StateMachines.end()) return std::nullopt;
  docgen::Section fields{.type = "fields", .heading = std::string(entity)};
  // The field's name serves as both key and label, so the document shows it unchanged.
  for (const model::Field& field : it->Fields) fields.fields.push_back({.key = field.Name, .label = field.Name});
  // For "Cow" this gives the name "Cow_default" and the title "Cow {{.ID}}", whose placeholder is
  // filled in when the document is rendered.
  return docgen::DocSpec{.name = std::string(entity) + "_default",
                         .title = std::string(entity) + " {{.ID}}",
                         .entity = std::string(entity),
                         .sections = {std::move(fields)}};
}

// The scenario must be readable and the experiment one of its own.
Status CheckOwnership(const Scenario& target, const labexperiment::LabExperiment& experiment) {
  models::ResolvedExperiment record = experiment.Record();
  // Both cases get the same not-found error with the experiment's ID, so a caller cannot tell an
  // unreadable scenario from an experiment that belongs to another one.
  if (!target.Permissions().Read || record.ScenarioID != target.ID()) {
    return Fail(printfmt::Errorf("experiment %s: %w", record.ID.String(), Error::From(models::ErrNotFound)));
  }
  return {};
}

}  // namespace

Error UnknownDocumentEntity() {
  // The text is put together by hand while the join supplies the chain, so a test for either
  // sentinel holds and the message still reads as one line.
  return Error::WithCause(
      std::string(artifacts::ErrInvalidDocumentRequest.message()) + ": " +
          std::string(ErrUnknownDocumentEntity.message()),
      Error::Join({Error::From(ErrUnknownDocumentEntity), Error::From(artifacts::ErrInvalidDocumentRequest)}));
}

Result<artifacts::RenderedDocument> Service::RenderDocument(const Context& ctx, const Scenario& target,
                                                            const models::Actor& actor,
                                                            const LabExperimentPtr& experiment,
                                                            const RenderDocumentInput& input) const {
  // Mode, ownership, entity and inline template size are checked before the runtime is asked for,
  // so a request refused on these grounds never reaches the run.
  OT_ASSIGN_OR_RETURN(RenderMode mode, renderMode(actor, input.Mode));
  // Must come before the ownership check, which dereferences the pointer.
  if (experiment == nullptr) return Fail(printfmt::Errorf("experiment: %w", Error::From(models::ErrNotFound)));
  OT_RETURN_IF_ERROR(CheckOwnership(target, *experiment));
  if (input.Entity.empty())
    return Fail(printfmt::Errorf("%w: rendering a document needs an entity", UnknownDocumentEntity()));
  if (input.Template.size() > kMaxInlineTemplateBytes) return Fail(InvalidRequest("the inline template is too large"));
  OT_ASSIGN_OR_RETURN(labexperiment::LabExperiment::Facade run, experiment->Runtime());

  docgen::Config config;
  // A configuration in the request replaces the scenario's own as a whole; the two are never
  // merged.
  if (input.Config) {
    OT_RETURN_IF_ERROR(CheckRequestConfig(*input.Config));
    config = *input.Config;
  } else if (auto own = DocgenConfig(target)) {
    config = std::move(*own);
  } else if (!Is(own.error(), ErrNoDocumentSpecs)) {
    // Only the absence of specs is forgiven: config then stays empty, the search below finds
    // nothing and the default spec is tried. A documents file that fails to parse still ends the
    // render.
    return Fail(own.error());
  }

  // The view is built over the run and passed on by address, so both must stay alive in this scope
  // until the render returns.
  artifacts::FacadeView view(*run);
  std::optional<docgen::DocSpec> spec;
  for (const docgen::DocSpec& declared : config.documents) {
    if (declared.entity == input.Entity) {
      // The first match counts. It is a copy, so setting its template reference below leaves the
      // configuration alone.
      spec = declared;
      break;
    }
  }
  if (!spec) spec = defaultDocumentSpec(view.Scenario(), input.Entity);
  if (!spec) return Fail(printfmt::Errorf("%w %q", UnknownDocumentEntity(), input.Entity));

  std::map<std::string, std::string> templates;
  if (!input.Template.empty()) {
    OT_ASSIGN_OR_RETURN(std::string extension, templateExtension(input.Format));
    // An inline template replaces the one the spec declares. No file is read for this reference;
    // it carries the format in its extension, so "html" for Cow gives "templates/Cow.html".
    spec->template_ref = "templates/" + spec->entity + "." + extension;
    // Keyed by the spec's name, as DocumentTemplates keys its result.
    templates[spec->name] = input.Template;
  } else {
    // Asking for this one document keeps a missing template of another document from failing the
    // render.
    OT_ASSIGN_OR_RETURN(templates, DocumentTemplates(target, docgen::Config{.version = 1, .documents = {*spec}}));
  }
  return artifacts::RenderDocument(ctx, artifacts::DocumentRequest{.Experiment = &view,
                                                                   .Spec = *spec,
                                                                   .Templates = std::move(templates),
                                                                   .InstanceID = input.InstanceID,
                                                                   .Provenance = input.Provenance,
                                                                   .Narrative = std::move(mode.Narrative),
                                                                   .Persistence = std::move(mode.Persistence)});
}

Result<std::vector<docgen::Draft>> Service::DraftDocuments(const Context& ctx, const Scenario& target,
                                                           const LabExperimentPtr& experiment,
                                                           const DraftDocumentsInput& input) const {
  // Same order as in a render: the null test guards the dereference in the ownership check.
  if (experiment == nullptr) return Fail(printfmt::Errorf("experiment: %w", Error::From(models::ErrNotFound)));
  OT_RETURN_IF_ERROR(CheckOwnership(target, *experiment));
  OT_ASSIGN_OR_RETURN(labexperiment::LabExperiment::Facade run, experiment->Runtime());
  docgen::Config config;
  if (input.Config) {
    OT_RETURN_IF_ERROR(CheckRequestConfig(*input.Config));
    config = *input.Config;
  } else {
    // Drafting has no default spec to fall back on, so ErrNoDocumentSpecs goes back to the caller
    // too.
    OT_ASSIGN_OR_RETURN(config, DocgenConfig(target));
  }
  if (!input.Entities.empty()) {
    docgen::Config kept{.version = config.version};
    for (const docgen::DocSpec& spec : config.documents) {
      // Keeps every spec of a requested entity, in the configuration's order rather than the
      // request's. Entities without a spec are passed over: asking for Cow and Horse drafts Cow if
      // only Cow is declared, and the call fails only when nothing is left.
      if (std::find(input.Entities.begin(), input.Entities.end(), spec.entity) != input.Entities.end()) {
        kept.documents.push_back(spec);
      }
    }
    if (kept.documents.empty()) return Fail(Error::From(ErrNoMatchingDocumentSpecs));
    config = std::move(kept);
  }
  // Read after the filter, so the templates of dropped documents are not needed.
  OT_ASSIGN_OR_RETURN(auto templates, DocumentTemplates(target, config));
  artifacts::FacadeView view(*run);
  return artifacts::DraftDocuments(
      ctx,
      artifacts::DraftRequest{
          .Experiment = &view, .Config = std::move(config), .Templates = std::move(templates), .Count = input.Count});
}

}  // namespace ot::labscenario
