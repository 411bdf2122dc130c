// The JSON forms of the scenario routes: one scenario, a scenario with its place in the lab
// hierarchy, a workbench, a lab, and the refusal of an import.
//
//   scenario::ScenarioResponse one = scenario::rowScenarioResponseFor(live);
//   std::vector<scenario::LabResponse> tree = scenario::rowLabResponses(benches, perms, scenarios, actor);
//   apicore::WriteJSON(w, 200, tree);
//
// Plain values; the builders read the scenario's folder (viz page, documents, theme) and are
// safe from any number of request tasks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "data/models/actor.h"
#include "data/models/metadata.h"
#include "data/models/records.h"
#include "manage/laboratory/scenario/scenario.h"
#include "manage/laboratory/workbench/workbench.h"

namespace ot::scenario {

// JSON text written as it stands; empty counts as absent for kOmitEmpty.
struct RawJSON {
  std::string Text;
  bool IsZero() const { return Text.empty(); }
  Result<std::string> MarshalJSON() const { return Text.empty() ? std::string("null") : Text; }
  Status UnmarshalJSON(std::string_view text) {
    Text = std::string(text);
    return {};
  }
};

struct ScenarioResponse {
  std::string ID;
  std::string WorkbenchID;
  std::string Slug;
  std::string StudioPath;
  std::string APIPath;
  std::string Name;
  int64_t Machines = 0;
  std::string DeployedAt;  // RFC 3339, the zero time "0001-01-01T00:00:00Z" when never set
  bool Editable = false;
  bool Owned = false;
  bool HasViz = false;
  bool HasDocuments = false;
  bool Invalid = false;
  std::optional<models::ScenarioMetadata> Metadata;
  RawJSON Theme;  // the parsed theme.yaml; absent when missing or unreadable
};

struct ScenarioRowResponse {
  std::string LabID;
  std::string LabSlug;
  std::string LabName;
  bool LabMember = false;
  std::string WorkbenchID;
  std::string WorkbenchSlug;
  std::string Access;
  std::string WorkbenchKind;
  ScenarioResponse Scenario;
};

struct WorkbenchResponse {
  std::string ID;
  std::string LabID;
  std::string Slug;
  std::string Access;
  std::string Kind;
  std::vector<ScenarioResponse> Scenarios;  // [] when none, never null
};

struct LabResponse {
  std::string ID;
  std::string Slug;
  std::string Name;
  bool Member = false;
  std::vector<WorkbenchResponse> Workbenches;
};

// The answer of a refused import: the validation's issues (as their JSON forms) and the
// invalid draft kept for the user, when one was.
struct ImportErrorResponse {
  RawJSON Errors;  // a JSON array
  std::string ScenarioID;
  std::string APIPath;
};

// "read-write" or "read-only".
std::string AccessText(const models::Permissions& permissions);
// A record's time as RFC 3339 with its fraction; the unset time as Go's zero time.
std::string TimeText(const models::Time& t);

// The answer record of a live scenario. Never fails: a theme that is missing or does not
// parse (under the YAML reader's limits) leaves `theme` out.
ScenarioResponse rowScenarioResponseFor(const labscenario::Scenario& live);

// The JSON form of a workbench with the caller's permissions on it, without scenarios.
WorkbenchResponse workbenchResponse(const workbench::Workbench& live, const models::Permissions& permissions);

// The lab tree: labs in the order of their first workbench, workbenches in listing order,
// scenarios in listing order within their workbench; a scenario whose lab or workbench is
// not listed is left out. A workbench missing from `permissions` counts as read-only.
std::vector<LabResponse> rowLabResponses(const std::vector<workbench::Workbench>& workbenches,
                                         const std::map<models::WorkbenchID, models::Permissions>& permissions,
                                         const std::vector<labscenario::Scenario>& scenarios,
                                         const models::Actor& actor);

// The row of GET /scenarios for a listed scenario.
ScenarioRowResponse rowScenarioRowResponse(const labscenario::Scenario& live, const models::Actor& actor);

}  // namespace ot::scenario

template <>
struct ot::jsonrecord::Record<ot::scenario::ScenarioResponse> {
  using S = ot::scenario::ScenarioResponse;
  static constexpr std::string_view kName = "scenario.ScenarioResponse";
  static constexpr auto kFields = std::tuple{Field("id", &S::ID),
                                             Field("workbench_id", &S::WorkbenchID),
                                             Field("slug", &S::Slug),
                                             Field("studio_path", &S::StudioPath),
                                             Field("api_path", &S::APIPath),
                                             Field("name", &S::Name),
                                             Field("machines", &S::Machines),
                                             Field("deployed_at", &S::DeployedAt),
                                             Field("editable", &S::Editable),
                                             Field("owned", &S::Owned),
                                             Field("has_viz", &S::HasViz),
                                             Field("has_documents", &S::HasDocuments),
                                             Field("invalid", &S::Invalid, kOmitEmpty),
                                             Field("metadata", &S::Metadata, kOmitEmpty),
                                             Field("theme", &S::Theme, kOmitEmpty)};
};

template <>
struct ot::jsonrecord::Record<ot::scenario::ScenarioRowResponse> {
  using S = ot::scenario::ScenarioRowResponse;
  static constexpr std::string_view kName = "scenario.ScenarioRowResponse";
  static constexpr auto kFields = std::tuple{Field("lab_id", &S::LabID),
                                             Field("lab_slug", &S::LabSlug),
                                             Field("lab_name", &S::LabName),
                                             Field("lab_member", &S::LabMember),
                                             Field("workbench_id", &S::WorkbenchID),
                                             Field("workbench_slug", &S::WorkbenchSlug),
                                             Field("access", &S::Access),
                                             Field("workbench_kind", &S::WorkbenchKind),
                                             Field("scenario", &S::Scenario)};
};

template <>
struct ot::jsonrecord::Record<ot::scenario::WorkbenchResponse> {
  using S = ot::scenario::WorkbenchResponse;
  static constexpr std::string_view kName = "scenario.WorkbenchResponse";
  static constexpr auto kFields =
      std::tuple{Field("id", &S::ID),         Field("lab_id", &S::LabID), Field("slug", &S::Slug),
                 Field("access", &S::Access), Field("kind", &S::Kind),    Field("scenarios", &S::Scenarios)};
};

template <>
struct ot::jsonrecord::Record<ot::scenario::LabResponse> {
  using S = ot::scenario::LabResponse;
  static constexpr std::string_view kName = "scenario.LabResponse";
  static constexpr auto kFields = std::tuple{Field("id", &S::ID), Field("slug", &S::Slug), Field("name", &S::Name),
                                             Field("member", &S::Member), Field("workbenches", &S::Workbenches)};
};

template <>
struct ot::jsonrecord::Record<ot::scenario::ImportErrorResponse> {
  using S = ot::scenario::ImportErrorResponse;
  static constexpr std::string_view kName = "scenario.ImportErrorResponse";
  static constexpr auto kFields =
      std::tuple{Field("errors", &S::Errors), Field("scenario_id", &S::ScenarioID, kOmitEmpty),
                 Field("api_path", &S::APIPath, kOmitEmpty)};
};
