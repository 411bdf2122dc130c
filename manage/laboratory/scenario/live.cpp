/*
 * Forwards the operations of a live scenario to the Service it was made by, passing the scenario
 * itself along as the target. Calls that replace stored state, such as file writes and document
 * spec changes, get a fresh Scenario back and copy it in through take(), so later calls on the
 * same object work from the new row. File sources are first reduced to a relative path by
 * relativeOf. Const methods return results without refreshing the object. Paths built by the
 * layout functions come from Lab, Workbench and Row alone, with no service call.
 */
#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "features/docgen/scaffold.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {
namespace {

constexpr std::string_view kThemeFile = "theme.yaml";
constexpr std::string_view kVizFile = "viz/index.html";

// The relative path of a file source; "scenario: unknown file source" for no case.
Result<std::string> relativeOf(const ScenarioFileSource& source) {
  if (const auto* rel = std::get_if<RelativeScenarioFile>(&source)) return rel->Path;
  return Fail("scenario: unknown file source");
}

// Changes made on behalf of a live scenario run to the end even when the caller goes away.
const Context& background() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const Context ctx = Context::Background();
  return ctx;
}

}  // namespace

const Service& Scenario::service() const {
  // Live scenarios are made by Service::NewScenario only; a default one has no service.
  if (!service_) std::abort();
  return *service_;
}

// Copies the data and permissions of the fresh scenario but not service_, so the object stays
// bound to the service it already has. Callers run it only after the service call succeeded; on
// failure the old state stays whole.
void Scenario::take(const Scenario& fresh) {
  Lab = fresh.Lab;
  Workbench = fresh.Workbench;
  Row = fresh.Row;
  permissions_ = fresh.permissions_;
}

Status Scenario::Delete(const Context& ctx) const { return service().Delete(ctx, *this); }

// There is no take() here: *this is passed as non-const, so updating it is left to the service's
// move.
Status Scenario::Move(const Context& ctx, const models::Slug& slug) { return service().move(ctx, *this, slug); }

// Looks up by Row.ID alone, through the service's dependencies; Lab and Workbench play no part.
Result<LabExperimentPtr> Scenario::Experiment(const Context& ctx) const {
  return service().deps_.ScenarioExperiment(ctx, Row.ID);
}

Result<compile::ModelResult> Scenario::BufferModel(std::string_view buffer, compile::ModelForm form) const {
  return service().BufferModel(*this, buffer, form);
}

Result<editor::Context> Scenario::BuildContext(std::string_view buffer, const editor::Selection& selection,
                                               std::string_view question) const {
  // The permission is checked here because editor::BuildContext receives only the text, the
  // selection and the question, not the scenario. A caller who may not read gets ErrNotFound, the
  // same error as for something absent, and %w keeps it findable with Is.
  if (!permissions_.Read) return Fail(printfmt::Errorf("scenario %s: %w", Row.ID.String(), Error::From(models::ErrNotFound)));
  return editor::BuildContext(buffer, selection, question);
}

Result<std::string> Scenario::YAML() const { return service().YAML(*this); }

Result<OSIModelResult> Scenario::SemanticModel(const Context& ctx, const OSIModelChange& change) const {
  return service().SemanticModel(ctx, *this, change);
}

Result<std::string> Scenario::ScenarioFilePath(const ScenarioFileSource& source) const {
  OT_ASSIGN_OR_RETURN(std::string rel, relativeOf(source));
  return service().FilePath(*this, rel);
}

Result<std::string> Scenario::ReadScenarioFile(const ScenarioFileSource& source) const {
  OT_ASSIGN_OR_RETURN(std::string rel, relativeOf(source));
  return service().ReadFile(*this, rel);
}

// Takes no context from the caller: the write runs under background(), so a cancelled request does
// not stop it halfway. A bad source or a failed write returns before take(), leaving this object
// unchanged.
Status Scenario::WriteScenarioFile(const ScenarioFileSource& source, std::string_view bytes) {
  OT_ASSIGN_OR_RETURN(std::string rel, relativeOf(source));
  OT_ASSIGN_OR_RETURN(Scenario fresh, service().WriteFile(background(), *this, rel, bytes));
  take(fresh);
  return {};
}

Status Scenario::RemoveScenarioFile(const ScenarioFileSource& source) {
  OT_ASSIGN_OR_RETURN(std::string rel, relativeOf(source));
  // Removing a file also yields a new scenario state, so it is refreshed just as after a write.
  OT_ASSIGN_OR_RETURN(Scenario fresh, service().RemoveFile(background(), *this, rel));
  take(fresh);
  return {};
}

Result<std::string> Scenario::DocsMarkdown() const { return service().DocsMarkdown(*this); }

Result<std::string> Scenario::DocsAsset(std::string_view name) const { return service().DocsAsset(*this, name); }

Status Scenario::SaveDocsMarkdown(std::string_view bytes) {
  // The overview path is computed from the current Lab, Workbench and Row, then written like other
  // scenario files, which also refreshes this object.
  return WriteScenarioFile(RelativeScenarioFile{layout::ScenarioOverviewRelative({Lab, Workbench, Row})}, bytes);
}

Result<std::string> Scenario::ThemeSource() const {
  return ReadScenarioFile(RelativeScenarioFile{std::string(kThemeFile)});
}

Status Scenario::SaveTheme(std::string_view bytes) {
  // Uses the same relative path as ThemeSource, so what is saved here is what the next ThemeSource
  // reads.
  return WriteScenarioFile(RelativeScenarioFile{std::string(kThemeFile)}, bytes);
}

Result<std::optional<ostrel::Theme>> Scenario::Theme() const { return service().Theme(*this); }

Result<std::string> Scenario::VizHTML() const { return ReadScenarioFile(RelativeScenarioFile{std::string(kVizFile)}); }

// Differs from AllFiles only in the last flag given to Files: false here, true there.
Result<std::vector<filelayout::FileNode>> Scenario::PackageFiles(const Context& ctx) const {
  return service().Files(ctx, *this, false);
}

Result<std::vector<filelayout::FileNode>> Scenario::AllFiles(const Context& ctx) const {
  return service().Files(ctx, *this, true);
}

// A failure to work out the folder is turned into an empty string, so callers must test for empty
// before joining a path onto the result. ConfigPath, in contrast, passes its error on.
std::string Scenario::ContentRoot() const {
  auto folder = service().ScenarioRoot(*this);
  return folder ? *folder : std::string();
}

Result<std::string> Scenario::ConfigPath() const { return service().ConfigPath(*this); }

std::string Scenario::AssetsDir() const { return service().AssetsDir(*this); }

std::string Scenario::StudioPath() const { return layout::StudioPath({Lab, Workbench, Row}); }

std::string Scenario::RESTPath() const { return layout::ScenarioRESTPath({Lab, Workbench, Row}); }

bool Scenario::HasViz() const { return service().HasViz(*this); }

bool Scenario::HasDocuments() const { return service().HasDocuments(*this); }

Result<labscenario::Source> Scenario::ReadSource() const { return service().ReadSource(*this); }

std::vector<std::string> Scenario::ListDocumentEntities() const { return service().ListDocumentEntities(*this); }

Result<docgen::DocSpec> Scenario::DocumentSpec(std::string_view entity) const {
  return service().EntityDocumentSpec(*this, entity);
}

Result<docgen::Config> Scenario::DocgenConfig() const { return service().DocgenConfig(*this); }

Result<std::map<std::string, std::string>> Scenario::DocumentTemplates(const docgen::Config& config) const {
  return service().DocumentTemplates(*this, config);
}

// Runs under the caller's context, unlike the file writes above, so cancelling the caller can
// reach this change. The spec is taken by value and moved on to the service.
Status Scenario::SetDocumentSpec(const Context& ctx, std::string_view entity, docgen::DocSpec spec) {
  OT_ASSIGN_OR_RETURN(Scenario fresh, service().SetEntityDocumentSpec(ctx, *this, entity, std::move(spec)));
  take(fresh);
  return {};
}

// Settles on one config first, either the declared one as given or one parsed from the drafted
// scaffold, and only then stores its documents one by one. A scaffold that does not parse
// therefore changes nothing.
Result<docgen::Config> Scenario::SetDocumentSpecs(const Context& ctx, const DocumentSpecs& specs) {
  docgen::Config config;
  if (const auto* declared = std::get_if<DeclaredSpecs>(&specs)) {
    config = declared->Config;
  } else if (const auto* drafted = std::get_if<ScaffoldedSpecs>(&specs)) {
    OT_ASSIGN_OR_RETURN(config, docgen::ParseScaffold(drafted->Drafted));
  } else {
    return Fail("scenario: nil or unknown document specs std::monostate");
  }
  for (const docgen::DocSpec& spec : config.documents) {
    // Each round refreshes this object, so the next spec is applied on top of the previous one.
    // The first failure ends the loop, and the object keeps the state taken from the specs before
    // it: with three specs and a failure on the third, two have been taken. The spec is copied
    // because config is still returned afterwards.
    OT_RETURN_IF_ERROR(SetDocumentSpec(ctx, spec.entity, spec));
  }
  // This is the config that was given or parsed, not one read back from the service. With no
  // documents the loop does nothing and the config is still returned.
  return config;
}

Result<artifacts::RenderedDocument> Scenario::RenderDocument(const Context& ctx, const models::Actor& actor,
                                                             const LabExperimentPtr& experiment,
                                                             const RenderDocumentInput& input) const {
  return service().RenderDocument(ctx, *this, actor, experiment, input);
}

Result<std::vector<docgen::Draft>> Scenario::DraftDocuments(const Context& ctx, const LabExperimentPtr& experiment,
                                                            const DraftDocumentsInput& input) const {
  return service().DraftDocuments(ctx, *this, experiment, input);
}

Result<int> Scenario::GenerateAssets() const { return service().GenerateAssets(*this); }

Result<std::vector<artifacts::DatasetLink>> Scenario::DatasetLinks(const Context& ctx,
                                                                   const LabExperimentPtr& experiment,
                                                                   const std::vector<std::string>& files,
                                                                   std::chrono::seconds lifetime) const {
  return service().DatasetLinks(ctx, *this, experiment, files, lifetime);
}

// Mirrors SetDocumentSpec: the service returns the scenario without the entity's spec, and take()
// brings it in on success only.
Status Scenario::DeleteDocumentSpec(const Context& ctx, std::string_view entity) {
  OT_ASSIGN_OR_RETURN(Scenario fresh, service().DeleteEntityDocumentSpec(ctx, *this, entity));
  take(fresh);
  return {};
}

}  // namespace ot::labscenario
