// The tool catalog: every tool of the system, built once, in one fixed order. Workflow code
// calls a known tool through its typed field; the workflow engine, the MCP endpoint, the tool
// listings and the chat take the uniform entries and the slash commands.
//
//   OT_ASSIGN_OR_RETURN(auto tools, toolcatalog::New({.Lab = registry, .Library = library.get()}));
//   for (const auto& entry : tools->All()) if (entry->MCP()) Offer(*entry);   // fifteen of forty
//   std::shared_ptr<const tooling::Entry> status = tools->Find("get_run_status");
//   tools->GetRunStatus->Call(ctx, caller, experimenttools::ExperimentArgs{});   // typed
//   tooling::Commands commands = tools->Commands();   // "/search", "/read", ..., "/end"
//
// Read-only after New: All, Find and Commands may be called from any task, and each returns
// values the caller owns. The catalog shares its dependencies (the registry, the library); the
// library must outlive the catalog.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "agentics/tooling/experiment/dataset.h"
#include "agentics/tooling/experiment/experiment.h"
#include "agentics/tooling/experiment/instances.h"
#include "agentics/tooling/inquiry/inquiry.h"
#include "agentics/tooling/interaction/interaction.h"
#include "agentics/tooling/scenario/scenario.h"
#include "agentics/tooling/tooling.h"
#include "agentics/tooling/workbench/workbench.h"
#include "base/errors/error.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::toolcatalog {

// What the tools need; shared, none owned by the catalog.
struct Deps {
  std::shared_ptr<registry::Registry> Lab{};  // required
  const chat::Library* Library = nullptr;     // absent when none was loaded
  std::optional<Error> LibraryErr{};          // why loading it failed; the documentation tools answer it
  experimenttools::DocumentsHook Documents{};  // generates a run's documents afterwards; may be empty
};

template <class A, class R>
using OpPtr = std::shared_ptr<const tooling::Op<A, R>>;

class Catalog {
 public:
  // Every tool, in catalog order (a copy).
  std::vector<std::shared_ptr<const tooling::Entry>> All() const { return all_; }
  // The entry with that name; null when there is none.
  std::shared_ptr<const tooling::Entry> Find(std::string_view name) const;
  // The slash commands of the entries, in catalog order. New has checked them: a failure here
  // is a programming error and stops the program.
  tooling::Commands Commands() const;

  OpPtr<inquiry::FindDocLinesArgs, std::vector<chat::Match>> FindDocLines;
  OpPtr<inquiry::ReadDocArgs, chat::Passage> ReadDoc;
  OpPtr<inquiry::ReadCurrentDocsPageArgs, inquiry::DocsPage> ReadCurrentDocsPage;
  OpPtr<interaction::WhereArgs, interaction::Place> Where;
  OpPtr<interaction::NavigateArgs, interaction::Navigation> Navigate;
  OpPtr<interaction::FindLinksArgs, interaction::FoundLinks> FindLinks;
  OpPtr<interaction::OfferLinksArgs, interaction::Offer> OfferLinks;
  OpPtr<workbenchtools::ListScenariosArgs, workbenchtools::ScenarioList> ListScenarios;
  OpPtr<workbenchtools::QuickstartArgs, models::QuickstartPackage> AssembleQuickstart;
  OpPtr<scenariotools::ValidateArgs, scenariotools::Validation> ValidateScenario;
  OpPtr<scenariotools::DeployArgs, scenariotools::Deployed> DeployScenario;
  OpPtr<scenariotools::SourceArgs, scenariotools::Source> GetScenarioYAML;
  OpPtr<scenariotools::ContextArgs, scenariotools::EditorContext> BuildScenarioContext;
  OpPtr<scenariotools::SpecArgs, scenariotools::DocumentSpec> DocumentSpec;
  OpPtr<scenariotools::RenderArgs, scenariotools::Rendered> RenderDocument;
  OpPtr<scenariotools::OSIModelArgs, scenariotools::OSIModel> ReadOSIModel;
  OpPtr<scenariotools::OSIMetricsArgs, scenariotools::OSIMetricChecks> ValidateOSIMetrics;
  OpPtr<scenariotools::OSIMetricsArgs, scenariotools::OSIMetricsAdded> AddOSIMetrics;
  OpPtr<scenariotools::DraftArgs, scenariotools::DocumentDrafts> DraftDocuments;
  OpPtr<scenariotools::WriteArgs, scenariotools::Document> WriteDocument;
  OpPtr<scenariotools::ScaffoldArgs, scenariotools::ScaffoldEntities> ScaffoldEntities;
  OpPtr<scenariotools::SaveSpecsArgs, docgen::Config> SaveDocumentSpecs;
  OpPtr<experimenttools::CurrentExperimentArgs, experimenttools::CurrentExperiment> ReadCurrentExperiment;
  OpPtr<experimenttools::ListInstancesArgs, experimenttools::InstanceList> ListInstances;
  OpPtr<experimenttools::InstanceArgs, canonjson::Value> GetInstance;
  OpPtr<experimenttools::ExperimentRef, experimenttools::InstanceCounts> GetInstances;
  OpPtr<experimenttools::InstanceArgs, experimenttools::AvailableEvents> GetAvailableEvents;
  OpPtr<experimenttools::RequestEventArgs, experimenttools::EventResult> RequestEvent;
  OpPtr<experimenttools::ExperimentRef, models::DatasetSchema> DescribeDataset;
  OpPtr<experimenttools::QueryArgs, models::DatasetRows> QueryDataset;
  OpPtr<experimenttools::CheckArgs, models::DatasetRows> CheckSQL;
  OpPtr<experimenttools::DownloadArgs, experimenttools::DatasetDownload> DownloadDataset;
  OpPtr<experimenttools::RunArgs, experimenttools::RunStarted> RunExperiment;
  OpPtr<experimenttools::ExperimentArgs, experimenttools::RunStatus> GetRunStatus;
  OpPtr<experimenttools::ExperimentArgs, experimenttools::Checkpoint> CheckpointExperiment;
  OpPtr<experimenttools::ResumeArgs, experimenttools::Resumed> ResumeExperiment;
  OpPtr<experimenttools::ExperimentArgs, experimenttools::Reset> ResetExperiment;
  OpPtr<experimenttools::ExperimentArgs, experimenttools::Hibernated> Hibernate;
  OpPtr<interaction::TryArgs, interaction::Navigation> Try;
  OpPtr<interaction::EndArgs, std::string> End;

 private:
  friend Result<std::shared_ptr<const Catalog>> New(Deps deps);
  std::vector<std::shared_ptr<const tooling::Entry>> all_;
};

// Builds the forty tools in catalog order. Fails with "catalog: two entries named %s" on a
// repeated name and with "catalog: " and the command error when the slash commands clash. A
// fault in one tool's definition stops the program while it is built.
Result<std::shared_ptr<const Catalog>> New(Deps deps);

// The checks New makes over a list of entries: unique names, then a command set.
Result<tooling::Commands> CheckEntries(const std::vector<std::shared_ptr<const tooling::Entry>>& entries);

}  // namespace ot::toolcatalog
