// Tools at the level of the caller's workbenches: `list_scenarios`, the tool MCP clients and
// models start from, listing every scenario the caller can see with the slugs the scenario
// tools take, and `assemble_quickstart`, which workflow code calls to turn a quickstart plan
// into a scenario package for the home workbench without deploying it.
//
//   auto list = workbenchtools::ListScenarios(labaccess::Over(registry));
//   list->Invoke(ctx, caller, "{}");   // {"scenarios":[{"lab":"acme","workbench":"dev",...}]}
//
// Stateless; the registry is shared and safe for concurrent use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentics/tooling/labaccess/labaccess.h"
#include "agentics/tooling/tooling.h"
#include "data/models/metadata.h"
#include "data/models/quickstart.h"

namespace ot::workbenchtools {

struct ListScenariosArgs {};

struct ScenarioRow {
  tooling::ScenarioSlugs Slugs{};
  std::string Name{};
  int64_t MachineCount = 0;
  bool Editable = false;  // the caller may write the scenario
  bool Owned = false;     // its workbench has an owning user (a personal workbench)
  bool HasViz = false;
  bool HasDocuments = false;
  std::optional<models::ScenarioMetadata> Metadata{};  // left out when the row has none
};

struct ScenarioList {
  std::vector<ScenarioRow> Scenarios{};  // [] when there are none, never null
};

struct QuickstartArgs {
  models::QuickstartPlan Plan{};
};

std::shared_ptr<const tooling::Op<ListScenariosArgs, ScenarioList>> ListScenarios(
    std::shared_ptr<labaccess::LabRegistry> lab);
// Needs write access to the caller's home workbench (a step's own workbench); writes nothing.
std::shared_ptr<const tooling::Op<QuickstartArgs, models::QuickstartPackage>> AssembleQuickstart(
    std::shared_ptr<labaccess::LabRegistry> lab);

}  // namespace ot::workbenchtools

namespace ot::jsonrecord {

template <>
struct Record<workbenchtools::ListScenariosArgs> {
  static constexpr std::string_view kName = "workbench.ListScenariosArgs";
  static constexpr auto kFields = std::tuple{};
};
template <>
struct Record<workbenchtools::ScenarioRow> {
  using R = workbenchtools::ScenarioRow;
  static constexpr std::string_view kName = "workbench.ScenarioRow";
  static constexpr auto kFields = std::tuple{
      Field("", &R::Slugs, kEmbedded),
      Field("name", &R::Name),
      Field("machine_count", &R::MachineCount),
      Field("editable", &R::Editable),
      Field("owned", &R::Owned),
      Field("has_viz", &R::HasViz),
      Field("has_documents", &R::HasDocuments),
      Field("metadata", &R::Metadata, kOmitEmpty),
  };
};
template <>
struct Record<workbenchtools::QuickstartArgs> {
  static constexpr std::string_view kName = "workbench.QuickstartArgs";
  static constexpr auto kFields = std::tuple{Field("plan", &workbenchtools::QuickstartArgs::Plan)
                                                 .Describe("the quickstart plan: the scenario's entities, taxonomies, "
                                                           "fields and states")};
};
template <>
struct Record<workbenchtools::ScenarioList> {
  static constexpr std::string_view kName = "workbench.ScenarioList";
  static constexpr auto kFields = std::tuple{Field("scenarios", &workbenchtools::ScenarioList::Scenarios)};
};

}  // namespace ot::jsonrecord
