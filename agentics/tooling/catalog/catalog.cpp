/*
 * Builds the full set of tools and offers it by field, by name and as slash commands. New creates
 * each tool through Add, which stores it in its own field and in the shared list all_, then passes
 * the list to CheckEntries before handing out a read-only catalog. Find and Commands work from
 * that same list, so a tool set without Add would be missing from both.
 */
#include "agentics/tooling/catalog/catalog.h"

#include <set>

#include "agentics/tooling/labaccess/labaccess.h"
#include "base/printfmt/printfmt.h"

namespace ot::toolcatalog {
namespace {

template <class Op>
void Add(std::vector<std::shared_ptr<const tooling::Entry>>& all, Op& field, Op built) {
  // The field is set first and the list then copies its pointer, so both share one tool. Pushing
  // `built` after the move would add an empty pointer.
  field = std::move(built);
  all.push_back(field);
}

}  // namespace

// Scans in the order the tools were added and gives null for an unknown name, which the caller
// must check. New refuses duplicate names, so at most one entry can match.
std::shared_ptr<const tooling::Entry> Catalog::Find(std::string_view name) const {
  for (const auto& entry : all_) {
    if (entry->Name() == name) return entry;
  }
  return nullptr;
}

// Builds the commands afresh on each call. New has already built them once from the same list, so
// a failure here is treated as a fault in the tool table and stops the program.
tooling::Commands Catalog::Commands() const {
  Result<tooling::Commands> commands = tooling::NewCommands(all_);
  if (!commands.ok()) tooling::DefinitionFault(printfmt::Sprintf("catalog: slash commands: %v", commands.error()));
  return *std::move(commands);
}

Result<tooling::Commands> CheckEntries(const std::vector<std::shared_ptr<const tooling::Entry>>& entries) {
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : entries) {
    // insert reports false for a name already in the set. This runs before the commands are built,
    // so a duplicate is reported under its own name.
    if (!seen.insert(entry->Name()).second) return Fail(printfmt::Sprintf("catalog: two entries named %s", entry->Name()));
  }
  Result<tooling::Commands> commands = tooling::NewCommands(entries);
  if (!commands.ok()) return Fail(printfmt::Errorf("catalog: %w", commands.error()));
  return commands;
}

// Takes the dependencies by value, and `reg`, `library` and `load` are read from that local copy
// while the tools are made. The order of the Add calls becomes the order of the list.
Result<std::shared_ptr<const Catalog>> New(Deps deps) {
  auto c = std::make_shared<Catalog>();
  auto& all = c->all_;
  const auto& reg = deps.Lab;
  auto lab = labaccess::Over(reg);
  const chat::Library* library = deps.Library;
  // A library that failed to load does not make New fail. The error goes to the tools that use the
  // library, and the others are built as usual.
  const std::optional<Error>& load = deps.LibraryErr;
  Add(all, c->FindDocLines, inquiry::FindDocLines(library, load));
  Add(all, c->ReadDoc, inquiry::ReadDoc(library, load));
  Add(all, c->ReadCurrentDocsPage, inquiry::ReadCurrentDocsPage(library, load));
  Add(all, c->Where, interaction::Where());
  Add(all, c->Navigate, interaction::Navigate());
  Add(all, c->FindLinks, interaction::FindLinks(lab, library, load));
  Add(all, c->OfferLinks, interaction::OfferLinks());
  Add(all, c->ListScenarios, workbenchtools::ListScenarios(lab));
  Add(all, c->AssembleQuickstart, workbenchtools::AssembleQuickstart(lab));
  Add(all, c->ValidateScenario, scenariotools::ValidateScenario(reg));
  Add(all, c->DeployScenario, scenariotools::DeployScenario(reg));
  Add(all, c->GetScenarioYAML, scenariotools::GetScenarioYAML(reg));
  Add(all, c->BuildScenarioContext, scenariotools::BuildScenarioContext(reg));
  Add(all, c->DocumentSpec, scenariotools::ReadDocumentSpec(reg));
  Add(all, c->RenderDocument, scenariotools::RenderDocument(reg));
  Add(all, c->ReadOSIModel, scenariotools::ReadOSIModel(reg));
  Add(all, c->ValidateOSIMetrics, scenariotools::ValidateOSIMetrics(reg));
  Add(all, c->AddOSIMetrics, scenariotools::AddOSIMetrics(reg));
  Add(all, c->DraftDocuments, scenariotools::DraftDocuments(reg));
  Add(all, c->WriteDocument, scenariotools::WriteDocument(reg));
  Add(all, c->ScaffoldEntities, scenariotools::ReadScaffoldEntities(reg));
  Add(all, c->SaveDocumentSpecs, scenariotools::SaveDocumentSpecs(reg));
  Add(all, c->ReadCurrentExperiment, experimenttools::ReadCurrentExperiment(reg));
  Add(all, c->ListInstances, experimenttools::ListInstances(reg));
  Add(all, c->GetInstance, experimenttools::GetInstance(reg));
  Add(all, c->GetInstances, experimenttools::GetInstances(reg));
  Add(all, c->GetAvailableEvents, experimenttools::GetAvailableEvents(reg));
  Add(all, c->RequestEvent, experimenttools::RequestEvent(reg));
  Add(all, c->DescribeDataset, experimenttools::DescribeDataset(reg));
  Add(all, c->QueryDataset, experimenttools::QueryDataset(reg));
  Add(all, c->CheckSQL, experimenttools::CheckSQL(reg));
  Add(all, c->DownloadDataset, experimenttools::DownloadDataset(reg));
  // Documents is moved out of `deps` here, so no later line may use it. `reg` refers to a
  // different member and remains valid.
  Add(all, c->RunExperiment, experimenttools::RunExperiment(reg, std::move(deps.Documents)));
  Add(all, c->GetRunStatus, experimenttools::GetRunStatus(reg));
  Add(all, c->CheckpointExperiment, experimenttools::CheckpointExperiment(reg));
  Add(all, c->ResumeExperiment, experimenttools::ResumeExperiment(reg));
  Add(all, c->ResetExperiment, experimenttools::ResetExperiment(reg));
  Add(all, c->Hibernate, experimenttools::Hibernate(reg));
  Add(all, c->Try, interaction::Try());
  Add(all, c->End, interaction::End());
  // Only the verdict is used. The commands built by the check are dropped, and Commands makes its
  // own.
  Result<tooling::Commands> checked = CheckEntries(all);
  if (!checked.ok()) return Fail(checked.error());
  // The catalog was filled through a non-const pointer and becomes const here, so callers receive
  // it read-only.
  return std::shared_ptr<const Catalog>(std::move(c));
}

}  // namespace ot::toolcatalog
