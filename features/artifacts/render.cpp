// Rendering documents for an experiment's entities, and describing a spec for the assistant.
#include "base/printfmt/printfmt.h"
#include "features/artifacts/artifacts.h"
#include "features/docgen/image.h"

namespace ot::artifacts {
namespace {

// Reads the index back to learn which path the save chose. The path cannot be worked out from the
// document alone, since a name collision may have added a suffix such as -2. The match is on name,
// entity and entity id together.
Result<std::string> PersistedAs(const std::string& experiment_dir, const docgen::Document& document) {
  OT_ASSIGN_OR_RETURN(std::vector<DocumentRecord> index, ReadDocumentIndex(experiment_dir));
  for (const DocumentRecord& r : index) {
    if (r.Name() == document.name && r.Entity() == document.entity && r.EntityID() == document.entity_id) return r.File;
  }
  return Fail(
      printfmt::Errorf("artifacts: the rendered %q document is not in the experiment's document index", document.name));
}

// Counts the first body that is not empty, in the order html, typst, markdown, and gives 0 when
// all three are empty.
int64_t BodyBytes(const docgen::Document& d) {
  const std::string& body = !d.html.empty() ? d.html : !d.typst.empty() ? d.typst : d.markdown;
  return static_cast<int64_t>(body.size());
}

}  // namespace

// Without a scenario no machine is known, so every entity is reported as absent.
bool ExperimentSource::HasMachine(std::string_view entity) const {
  const model::Config* scenario = experiment_.Scenario();
  return scenario != nullptr && scenario->GetStateMachine(entity) != nullptr;
}

Result<std::vector<docgen::Instance>> ExperimentSource::Instances(std::string_view entity, int limit) const {
  std::vector<docgen::Instance> out;
  // When an instance was chosen, a read of its kind returns that one alone, whatever the limit. A
  // lookup section over the same kind therefore finds the chosen entity and not the first live
  // one. Other kinds still get the live list.
  if (!instance_id_.empty() && entity == target_) {
    OT_ASSIGN_OR_RETURN(docgen::Instance one, experiment_.EntityDetail(entity, instance_id_));
    out.push_back(std::move(one));
  } else {
    OT_ASSIGN_OR_RETURN(out, experiment_.LiveInstances(entity, limit));
  }
  // Runs after both branches, so image fields are wrapped in place whichever read supplied them.
  docgen::WrapImageFields(experiment_.Scenario(), entity, out);
  return out;
}

Result<RenderedDocument> RenderDocument(const Context& ctx, const DocumentRequest& request) {
  if (request.Experiment == nullptr) return Fail("artifacts: rendering a document needs an experiment");
  // monostate means that the caller chose neither Discard nor Persist. It is refused before
  // anything is generated.
  if (std::holds_alternative<std::monostate>(request.Persistence)) {
    return Fail("artifacts: rendering a document needs a persistence");
  }
  ExperimentSource source(*request.Experiment, request.InstanceID, request.Spec.entity);
  docgen::Config config{.documents = {request.Spec}};
  OT_ASSIGN_OR_RETURN(docgen::Result generated, docgen::Generate(ctx, config, source,
                                                                 docgen::Options{.RequestCount = 1,
                                                                                 .Templates = request.Templates,
                                                                                 .Provenance = request.Provenance},
                                                                 request.Narrative));
  if (generated.Documents.empty()) {
    // %w wraps the sentinel, so callers can test for ErrNoLiveInstance with Is while the message
    // also names the entity.
    return Fail(printfmt::Errorf("%w: %s", Error::From(ErrNoLiveInstance), request.Spec.entity));
  }
  RenderedDocument out{.Document = std::move(generated.Documents.front())};
  // Format and size are filled in before the Discard return, so a preview has them too; only Path
  // stays empty there.
  out.Format = DocumentFormat(out.Document);
  out.Bytes = BodyBytes(out.Document);
  if (std::holds_alternative<Discard>(request.Persistence)) return out;
  // The save has to come first, because PersistedAs finds the path in the index that the save
  // writes.
  OT_RETURN_IF_ERROR(SaveDocuments(*request.Experiment, {out.Document}));
  OT_ASSIGN_OR_RETURN(out.Path, PersistedAs(request.Experiment->Dir(), out.Document));
  return out;
}

Result<std::vector<docgen::Draft>> DraftDocuments(const Context& ctx, const DraftRequest& request) {
  if (request.Experiment == nullptr) return Fail("artifacts: drafting documents needs an experiment");
  // No instance is chosen here, so each kind is read as a live list.
  ExperimentSource source(*request.Experiment, "", "");
  return docgen::Drafts(ctx, request.Config, source,
                        docgen::Options{.RequestCount = request.Count, .Templates = request.Templates});
}

// Builds a readable summary and, alongside it, the template expressions that reach the same data.
// A null spec gives both empty, and a section of another type appears in neither.
SpecContext DocumentSpecContext(const docgen::DocSpec* spec) {
  SpecContext out;
  if (spec == nullptr) return out;
  std::string& s = out.Summary;
  s += printfmt::Sprintf("name: %s\nentity: %s\n", spec->name, spec->entity);
  if (!spec->title.empty()) s += printfmt::Sprintf("title: %s\n", spec->title);
  s += "sections:\n";
  for (const docgen::Section& section : spec->sections) {
    if (section.type == "fields") {
      s += printfmt::Sprintf("  - type: fields, heading: %q\n    fields:", section.heading);
      for (const docgen::FieldRef& f : section.fields) {
        // A field without a label shows its key twice, as in tier(tier).
        s += printfmt::Sprintf(" %s(%s)", f.key, f.label.empty() ? f.key : f.label);
        out.Variables.push_back(printfmt::Sprintf("index .Fields %q", f.key));
      }
      s += "\n";
    } else if (section.type == "lookup") {
      s += printfmt::Sprintf("  - type: lookup, heading: %q, entity: %s\n    fields:", section.heading, section.entity);
      for (const docgen::FieldRef& f : section.fields) {
        s += printfmt::Sprintf(" %s", f.key);
        // %q escapes quotes inside a heading, so Buyer's "best" remains a single string literal in
        // the template. The heading is also the key under which the template finds the lookup.
        out.Variables.push_back(printfmt::Sprintf("index (index .Lookups %q) %q", section.heading, f.key));
      }
      s += "\n";
    } else if (section.type == "narrative") {
      s += printfmt::Sprintf("  - type: narrative, heading: %q\n", section.heading);
      out.Variables.push_back(printfmt::Sprintf("index .Narratives %q", section.heading));
    }
  }
  return out;
}

}  // namespace ot::artifacts
