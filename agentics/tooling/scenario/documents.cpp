// The document tools that workflow steps call: scaffold_entities, save_document_specs,
// document_spec, render_document, draft_documents, write_document and build_scenario_context.
#include "agentics/tooling/scenario/internal.h"
#include "base/errors/fs_error.h"
#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/compile.h"
#include "features/artifacts/artifacts.h"
#include "manage/laboratory/laboratory.h"
#include "manage/laboratory/scenario/documents.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::scenariotools {
namespace {

using Lab = std::shared_ptr<labaccess::LabRegistry>;

// Works in four steps: reach the scenario, check write permission, compile the YAML to its
// authored model, and flatten each entity of the model's view into a row. A failure at any step
// ends the call, so a partial list is not returned.
Result<ScaffoldEntities> Scaffold(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                                  const ScaffoldArgs& args) {
  // The macro returns the error from here, or else declares got. The scenario reference below
  // points into what got reaches, so keep got in scope while scenario is in use.
  OT_ASSIGN_OR_RETURN(labaccess::Reached got, ScenarioObjects(ctx, lab, caller, args.Slugs));
  const labscenario::Scenario& scenario = *got.Live.Scenario;
  // The scaffold is read to save document specs from: a scenario the caller cannot change has no use for it.
  if (!scenario.Permissions().Write) {
    // The prefix says why a read needs write permission. The caller sees "scaffolding saves the
    // document specs: scenario is read-only on this workbench".
    return Fail(printfmt::Errorf("scaffolding saves the document specs: %w", Error::From(models::ErrReadOnly)));
  }
  Result<std::string> text = scenario.YAML();
  if (!text.ok()) return Fail(printfmt::Errorf("reading scenario config: %w", text.error()));
  // The view is built also from a configuration that does not validate.
  Result<compile::ModelResult> model = scenario.BufferModel(*text, compile::ModelFormAuthored);
  // A configuration that breaks a validation rule, such as an init_state naming no state, still
  // gets past this check. What stops here is text that no model can be built from.
  if (!model.ok()) return Fail(printfmt::Errorf("compiling scenario model: %w", model.error()));
  ScaffoldEntities out;
  // Rows, fields and references keep the order of the view. A Cow with a counter calves and a
  // dimension breed becomes one row with the fields calves/counter and breed/dimension, in that
  // order.
  for (const projection::ModelEntity& entity : model->View.Entities) {
    ScaffoldEntity row{.Name = entity.Name, .Kind = entity.Kind};
    for (const projection::ModelField& field : entity.Fields) {
      row.Fields.push_back(ScaffoldField{.Name = field.Name, .Category = field.Category});
    }
    // Just the name of the referenced entity is kept. Nothing is merged, so two references to the
    // same entity give its name twice.
    for (const projection::ModelRef& ref : entity.References) row.RefNames.push_back(ref.Entity);
    out.Entities.push_back(std::move(row));
  }
  return out;
}

// What a template for the spec may reference, as paths into the data a document template is
// executed with, and a one-line account of the spec.
DocumentSpec Described(const docgen::DocSpec& spec) {
  // The variables are listed in the order they are pushed: the fixed names, then field and lookup
  // paths section by section, then Narratives. Callers see this order in the tool's output.
  DocumentSpec out;
  std::vector<std::string> headings;
  // These are offered whatever sections the spec has, so a spec without sections still yields
  // three variables.
  out.Variables = {"Title", "Entity", "EntityID"};
  // A flag rather than a push inside the loop: a spec with the two narrative sections Story and
  // Outlook still lists Narratives once, after the field and lookup paths.
  bool narratives = false;
  for (const docgen::Section& section : spec.sections) {
    // Headings are gathered from sections of any type, including types that add no variable below.
    // A section without a heading is left out of the summary but still contributes its variables.
    if (!section.heading.empty()) headings.push_back(section.heading);
    // The path of a plain field leaves out the section's heading: key breed under the heading
    // Facts becomes Fields.breed. The same key in two such sections is therefore listed twice, as
    // the same path.
    if (section.type == "fields") {
      for (const docgen::FieldRef& field : section.fields) out.Variables.push_back("Fields." + field.key);
    } else if (section.type == "lookup") {
      for (const docgen::FieldRef& field : section.fields) {
        // Lookup paths carry the heading, which keeps equal keys apart: key name under the
        // headings Owner and Vet gives Lookups.Owner.name and Lookups.Vet.name.
        out.Variables.push_back("Lookups." + section.heading + "." + field.key);
      }
    } else if (section.type == "narrative") {
      narratives = true;
    }
  }
  if (narratives) out.Variables.push_back("Narratives");
  // The title is used as written, not executed as a template, so a title "Card {{.ID}}" shows up
  // in the summary with its braces.
  const std::string title = spec.title.empty() ? spec.name : spec.title;
  out.Summary = printfmt::Sprintf("%s: a document about each %s", title, spec.entity);
  // The first heading brings the lead-in and later ones a comma: Facts and Story append ", with
  // the sections Facts, Story". Without headings nothing is appended.
  for (size_t i = 0; i < headings.size(); ++i) out.Summary += (i == 0 ? ", with the sections " : ", ") + headings[i];
  return out;
}

// Failures of the request itself fail the call; anything else is the template's to repair.
bool Refused(const Error& err) {
  // An error that matches none of these is reported inside a successful result, where the workflow
  // can read it and try another template. Adding a kind to this list turns such a result into a
  // failed call; removing one does the opposite.
  return Is(err, models::ErrNotFound) || Is(err, ErrNotExist) || Is(err, files::ErrMissing) ||
         Is(err, laboratory::ErrExperimentNotReady) || Is(err, artifacts::ErrInvalidDocumentRequest);
}

// Folds both outcomes into a value. A failure sets Error alone. A success sets Format and Bytes,
// with Format taken from the rendered document rather than the request, so a request without a
// format still learns which one was used ("md").
Rendered RenderVerdict(const Result<artifacts::RenderedDocument>& rendered) {
  if (!rendered.ok()) return Rendered{.Error = rendered.error().message()};
  return Rendered{.Format = rendered->Format, .Bytes = rendered->Bytes};
}

// The result has two failure paths: an error Result for a request that cannot be served, and an ok
// Result with Error set for a template that did not render.
Result<Rendered> Render(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                        const RenderArgs& args) {
  // A scenario without an experiment stops here, as a failed call. An experiment that exists but
  // has no instance of the entity gets further and ends up in Rendered.Error.
  OT_ASSIGN_OR_RETURN(labaccess::Reached got, ExperimentObjects(ctx, lab, caller, args.Slugs));
  // No configuration and no instance: the scenario's spec and the type's first instance.
  labscenario::RenderDocumentInput input;
  input.Entity = args.Entity;
  input.Template = args.Template;
  input.Format = args.Format;
  // The mode decides whether anything is kept. The preview mode is what lets render_document
  // declare itself read-only; Write below passes PersistDocument instead.
  input.Mode = labscenario::PreviewDocument{};
  Result<artifacts::RenderedDocument> rendered =
      got.Live.Scenario->RenderDocument(ctx, got.Actor, got.Live.Experiment, input);
  // This test must come before RenderVerdict, which accepts any error and would turn a refusal,
  // such as an unknown entity, into a successful result.
  if (!rendered.ok() && Refused(rendered.error())) return Fail(rendered.error());
  return RenderVerdict(rendered);
}

// Unlike Render, this has no verdict step: any rendering error fails the call, because there is
// then no kept document to return.
Result<Document> Write(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                       const WriteArgs& args) {
  OT_ASSIGN_OR_RETURN(labaccess::Reached got, ExperimentObjects(ctx, lab, caller, args.Slugs));
  // One prose entry per narrative section, in order: the document fills its sections from them.
  std::vector<std::string> prose;
  // A section whose text is empty still gets its entry, since entries are matched to sections by
  // position. Texts "She grazes" and "" give two entries; dropping a blank one in the middle would
  // move later prose under the wrong heading.
  for (const docgen::NarrativeSection& section : args.Draft.narratives) prose.push_back(section.text);
  // The draft's spec alone, with the spec's own template and format, for the drafted instance.
  labscenario::RenderDocumentInput input;
  // The entity comes from the same spec that is passed below as the configuration's single
  // document, so the two cannot disagree.
  input.Entity = args.Draft.spec.entity;
  input.Config = docgen::Config{.version = 0, .documents = {args.Draft.spec}};
  input.InstanceID = args.Draft.entity_id;
  // prose is moved from here and must not be read afterwards. Model ends up in the kept document
  // as the name of the model that wrote it.
  input.Mode = labscenario::PersistDocument{.Narratives = std::move(prose), .Model = args.Model};
  OT_ASSIGN_OR_RETURN(artifacts::RenderedDocument rendered,
                      got.Live.Scenario->RenderDocument(ctx, got.Actor, got.Live.Experiment, input));
  // Just the kept document is handed back; the other parts of the rendering are dropped with the
  // local.
  return Document{std::move(rendered.Document)};
}

}  // namespace

// The registry is moved into a lab handle that the Run closure owns, so the operation stays usable
// after this function returns. The other factories in this file are built the same way, and each
// call resolves its slugs afresh for its own caller.
std::shared_ptr<const tooling::Op<ScaffoldArgs, ScaffoldEntities>> ReadScaffoldEntities(Registry registry) {
  return tooling::New(tooling::Spec<ScaffoldArgs, ScaffoldEntities>{
      .Name = "scaffold_entities",
      .Description = "Read the entities of the scenario's model, with their fields and references, to scaffold its "
                     "document specs from.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          ScaffoldArgs args) -> Result<ScaffoldEntities> {
        return Scaffold(ctx, *lab, caller, args);
      },
  });
}

// An entity's earlier spec is overwritten by a save, hence the Destructive effect where
// write_document, which adds an artifact, has Mutating.
std::shared_ptr<const tooling::Op<SaveSpecsArgs, docgen::Config>> SaveDocumentSpecs(Registry registry) {
  return tooling::New(tooling::Spec<SaveSpecsArgs, docgen::Config>{
      .Name = "save_document_specs",
      .Description = "Save a drafted documents.yaml as the scenario's document specs, one per entity, replacing any "
                     "an entity had.",
      .Effect = tooling::Destructive,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          SaveSpecsArgs args) -> Result<docgen::Config> {
        OT_ASSIGN_OR_RETURN(labaccess::Reached got, ScenarioObjects(ctx, *lab, caller, args.Slugs));
        // Refused before the drafted text is parsed, so a published scenario reads as read-only
        // whatever the model wrote.
        if (!got.Live.Scenario->Permissions().Write) return Fail(Error::From(models::ErrReadOnly));
        // The raw drafted text is passed on; text that does not parse comes back as this call's
        // error. On success the configuration is returned, so the workflow sees what its draft was
        // read as.
        return got.Live.Scenario->SetDocumentSpecs(ctx, labscenario::ScaffoldedSpecs{.Drafted = args.YAML});
      },
  });
}

// Resolves the scenario alone, so a spec can be read before any experiment exists.
std::shared_ptr<const tooling::Op<SpecArgs, DocumentSpec>> ReadDocumentSpec(Registry registry) {
  return tooling::New(tooling::Spec<SpecArgs, DocumentSpec>{
      .Name = "document_spec",
      .Description = "Read the document the scenario declares for an entity type: its summary and the values a "
                     "template for it may reference.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          SpecArgs args) -> Result<DocumentSpec> {
        // Checked before the slugs are resolved, so an empty entity gets this answer even when the
        // slugs name nothing.
        if (args.Entity.empty()) return Fail(InvalidArguments("document_spec", "a document spec is read for an entity"));
        OT_ASSIGN_OR_RETURN(labaccess::Reached got, ScenarioObjects(ctx, *lab, caller, args.Slugs));
        // An entity that the model has but no spec covers is an error here, not an empty
        // description.
        OT_ASSIGN_OR_RETURN(docgen::DocSpec spec, got.Live.Scenario->DocumentSpec(args.Entity));
        return Described(spec);
      },
  });
}

// A successful call does not mean that the template rendered: callers have to look at
// Rendered.Error before using Format and Bytes.
std::shared_ptr<const tooling::Op<RenderArgs, Rendered>> RenderDocument(Registry registry) {
  return tooling::New(tooling::Spec<RenderArgs, Rendered>{
      .Name = "render_document",
      .Description = "Render a template for an entity type's document against the first instance of it in the "
                     "scenario's experiment, as a preview that is not kept.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          RenderArgs args) -> Result<Rendered> {
        return Render(ctx, *lab, caller, args);
      },
  });
}

std::shared_ptr<const tooling::Op<DraftArgs, DocumentDrafts>> DraftDocuments(Registry registry) {
  return tooling::New(tooling::Spec<DraftArgs, DocumentDrafts>{
      .Name = "draft_documents",
      .Description = "List the documents the scenario declares over its experiment, each with the prompts of its "
                     "narrative sections.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          DraftArgs args) -> Result<DocumentDrafts> {
        OT_ASSIGN_OR_RETURN(labaccess::Reached got, ExperimentObjects(ctx, *lab, caller, args.Slugs));
        // args is the closure's own copy, so its members can be moved out. If the requested
        // entities match no spec, the call fails instead of returning an empty list.
        OT_ASSIGN_OR_RETURN(std::vector<docgen::Draft> drafts,
                            got.Live.Scenario->DraftDocuments(
                                ctx, got.Live.Experiment,
                                labscenario::DraftDocumentsInput{.Config = std::move(args.Config),
                                                                 .Entities = std::move(args.Entities),
                                                                 .Count = static_cast<int>(args.Count)}));
        return DocumentDrafts{.Drafts = std::move(drafts)};
      },
  });
}

// Takes a draft as draft_documents returns it, with the text of its narrative sections filled in.
// The draft carries its own spec and instance id, so nothing has to be looked up again between the
// two calls.
std::shared_ptr<const tooling::Op<WriteArgs, Document>> WriteDocument(Registry registry) {
  return tooling::New(tooling::Spec<WriteArgs, Document>{
      .Name = "write_document",
      .Description = "Render a drafted document with the prose written for its narrative sections, and keep it as an "
                     "artifact of the scenario's experiment.",
      .Effect = tooling::Mutating,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          WriteArgs args) -> Result<Document> {
        return Write(ctx, *lab, caller, args);
      },
  });
}

std::shared_ptr<const tooling::Op<ContextArgs, EditorContext>> BuildScenarioContext(Registry registry) {
  return tooling::New(tooling::Spec<ContextArgs, EditorContext>{
      .Name = "build_scenario_context",
      .Description = "Resolve the editor context around a selection of a buffer of the scenario's config: the "
                     "constructs the selection sits in and the concept notes for the question.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          ContextArgs args) -> Result<EditorContext> {
        // The text examined is the buffer in the arguments, not the saved configuration. The
        // scenario is still resolved first, which is where a caller without read access is turned
        // away; no experiment is needed.
        OT_ASSIGN_OR_RETURN(labaccess::Reached got, ScenarioObjects(ctx, *lab, caller, args.Slugs));
        OT_ASSIGN_OR_RETURN(editor::Context context,
                            got.Live.Scenario->BuildContext(args.Buffer, args.Selection, args.Question));
        return EditorContext{std::move(context)};
      },
  });
}

}  // namespace ot::scenariotools
