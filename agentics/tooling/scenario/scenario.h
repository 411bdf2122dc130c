// The scenario tools: what anyone who edits a scenario's configuration, and the workflows that
// write its documents and metrics, do with one scenario.
//
//   auto validate = scenariotools::ValidateScenario(registry);
//   validate->Invoke(ctx, caller, R"({"yaml":"type: ostrel_scenario\n..."})");   // {"valid":true,...}
//   auto deployed = scenariotools::DeployScenario(registry)->Call(ctx, step, {.YAML = text,
//                                                             .Saving = scenariotools::SaveDraft});
//
// validate_scenario, get_scenario_yaml and deploy_scenario are offered over MCP (and to models);
// the document and metric tools are for workflow steps only. Members without a JSON key (package
// files, the projection request, the save mode) are set only by code in the process. The tools
// keep no state; the registry is shared and safe for concurrent use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/tooling/scenario/records.h"
#include "agentics/tooling/tooling.h"
#include "core/engine/issue/validation_issue.h"
#include "core/osi/metrics.h"
#include "features/docgen/config.h"
#include "features/docgen/docgen.h"
#include "features/editor/editor.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/content/outline.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::scenariotools {

inline constexpr Sentinel ErrOneConfig{"supply exactly one of \"yaml\" or \"config_json\""};
inline constexpr Sentinel ErrOneSource{
    "supply exactly one source: a scenario to clone (\"lab\", \"workbench\" and \"scenario\"), \"yaml\", or "
    "\"config_json\""};
inline constexpr Sentinel ErrDraftCopy{"a draft is a config: a copy of a scenario cannot be saved as one"};
inline constexpr Sentinel ErrDraftByRun{"only a graph step saves a draft"};
inline constexpr Sentinel ErrNoOSIDataset{"the experiment has no DuckDB export to validate suggestions against"};

// The most get_scenario_yaml hands back: the configuration and its data files together.
inline constexpr int64_t kSourceLimit = 4'194'304;

// ---- validation and source ----

struct ValidateArgs {
  std::string YAML{};
  std::string ConfigJSON{};
  tooling::OptionalScenarioSlugs Slugs{};
  std::vector<content::PackageFile> Files{};  // package files beside the text; no JSON key
  bool Projection = false;                    // also answer the scenario's outline; no JSON key
};

struct Validation {
  bool Valid = false;
  std::optional<IssueList> Errors{};  // only when refused
  IssueList Warnings{};
  IssueList Info{};
  std::optional<IssueList> Issues{};  // every issue, for workflow steps only
  Outline Projection{};               // for a workflow step that asked; left out when empty
};

struct SourceArgs {
  tooling::OptionalScenarioSlugs Slugs{};
};
struct SourceFile {
  std::string Path{};
  std::string Content{};  // the bytes as text: bytes that are not UTF-8 are written as U+FFFD
};
struct Source {
  tooling::ScenarioSlugs Slugs{};
  std::string YAML{};
  std::vector<SourceFile> Files{};
};

// ---- deploy ----

enum class Saving : int { SaveValidated = 0, SaveDraft = 1 };
inline constexpr Saving SaveValidated = Saving::SaveValidated;
inline constexpr Saving SaveDraft = Saving::SaveDraft;  // workflow steps only

struct DeployArgs {
  std::string Lab{};
  std::string Workbench{};
  std::string Scenario{};
  std::string YAML{};
  std::string ConfigJSON{};
  std::vector<content::PackageFile> Files{};  // no JSON key
  scenariotools::Saving Saving = SaveValidated;  // no JSON key
};
struct Deployed {
  tooling::ScenarioSlugs Slugs{};
  std::string Name{};
  int64_t MachineCount = 0;
};

// ---- documents ----

struct ScaffoldArgs {
  tooling::ScenarioSlugs Slugs{};
};
struct SaveSpecsArgs {
  tooling::ScenarioSlugs Slugs{};
  std::string YAML{};
};
struct SpecArgs {
  tooling::ScenarioSlugs Slugs{};
  std::string Entity{};
};
struct RenderArgs {
  tooling::ScenarioSlugs Slugs{};
  std::string Entity{};
  std::string Template{};
  std::string Format{};
};
struct DraftArgs {
  tooling::ScenarioSlugs Slugs{};
  std::optional<docgen::Config> Config{};
  std::vector<std::string> Entities{};
  int64_t Count = 0;
};
struct WriteArgs {
  tooling::ScenarioSlugs Slugs{};
  docgen::Draft Draft{};
  std::string Model{};
};
struct ContextArgs {
  tooling::ScenarioSlugs Slugs{};
  std::string Buffer{};
  editor::Selection Selection{};
  std::string Question{};
};

struct ScaffoldField {
  std::string Name{};
  std::string Category{};
};
struct ScaffoldEntity {
  std::string Name{};
  std::string Kind{};
  std::vector<ScaffoldField> Fields{};
  std::vector<std::string> RefNames{};  // the entity types its references point to
};
struct ScaffoldEntities {
  std::vector<ScaffoldEntity> Entities{};
};
struct DocumentSpec {
  std::string Summary{};
  std::vector<std::string> Variables{};
};
struct Rendered {
  std::string Format{};
  int64_t Bytes = 0;
  std::string Error{};  // the template's own failure, for the workflow to repair
};
struct DocumentDrafts {
  std::vector<docgen::Draft> Drafts{};
};

// ---- metric model ----

struct OSIModelArgs {
  tooling::ScenarioSlugs Slugs{};
};
struct OSIModel {
  std::string YAML{};
};
struct OSIMetric {
  std::string Name{};
  std::string Description{};
  std::string Expression{};
};
struct OSIMetricsArgs {
  tooling::ScenarioSlugs Slugs{};
  std::vector<OSIMetric> Metrics{};
};
struct OSIMetricChecks {
  MetricChecks Checks{};
};
struct OSIMetricsAdded {
  int64_t Added = 0;
};

// ---- constructors ----

using Registry = std::shared_ptr<registry::Registry>;

std::shared_ptr<const tooling::Op<ValidateArgs, Validation>> ValidateScenario(Registry registry);
std::shared_ptr<const tooling::Op<SourceArgs, Source>> GetScenarioYAML(Registry registry);
std::shared_ptr<const tooling::Op<DeployArgs, Deployed>> DeployScenario(Registry registry);

std::shared_ptr<const tooling::Op<ScaffoldArgs, ScaffoldEntities>> ReadScaffoldEntities(Registry registry);
std::shared_ptr<const tooling::Op<SaveSpecsArgs, docgen::Config>> SaveDocumentSpecs(Registry registry);
std::shared_ptr<const tooling::Op<SpecArgs, DocumentSpec>> ReadDocumentSpec(Registry registry);
std::shared_ptr<const tooling::Op<RenderArgs, Rendered>> RenderDocument(Registry registry);
std::shared_ptr<const tooling::Op<DraftArgs, DocumentDrafts>> DraftDocuments(Registry registry);
std::shared_ptr<const tooling::Op<WriteArgs, Document>> WriteDocument(Registry registry);
std::shared_ptr<const tooling::Op<ContextArgs, EditorContext>> BuildScenarioContext(Registry registry);

std::shared_ptr<const tooling::Op<OSIModelArgs, OSIModel>> ReadOSIModel(Registry registry);
std::shared_ptr<const tooling::Op<OSIMetricsArgs, OSIMetricChecks>> ValidateOSIMetrics(Registry registry);
std::shared_ptr<const tooling::Op<OSIMetricsArgs, OSIMetricsAdded>> AddOSIMetrics(Registry registry);

}  // namespace ot::scenariotools

#include "agentics/tooling/scenario/scenario_records.h"  // IWYU pragma: export
