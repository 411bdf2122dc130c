// The scenario records the line operations answer with: a scenario as the interface lists it,
// and the run settings of a compiled scenario.
//
//   OT_ASSIGN_OR_RETURN(canonjson::Value row, ValueOf(RowOf(live)));
//   Settings s = SettingsOf(*config, config->DefaultTurns, 100);
//
// Plain values; the builders read only what they are given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"
#include "core/engine/model/config.h"
#include "data/models/metadata.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::application {

// The slugs of a scenario's lab, workbench and scenario.
struct ScenarioSlugs {
  std::string Lab{};
  std::string Workbench{};
  std::string Scenario{};
};

// One scenario as the interface lists it.
struct Row {
  std::string ID{};  // 36 lowercase characters
  ScenarioSlugs Slugs{};
  std::string Name{};
  bool Editable = false;                               // the operator may write the scenario
  std::optional<models::ScenarioMetadata> Metadata{};  // absent when no member is set
  int64_t Machines = 0;
  std::string WorkbenchKind{};  // "personal", "dev" or "published"
};

// The row of a live scenario.
Row RowOf(const labscenario::Scenario& live);

// What a run of a compiled scenario is set up with: its turns, its seed count and the dataset
// table of each state machine.
struct Settings {
  int64_t Turns = 0;
  int64_t SeedCount = 0;
  std::map<std::string, std::string> Tables{};  // machine name -> table name
};

Settings SettingsOf(const model::Config& config, int64_t turns, int64_t seed_count);

// A record as the generic value an operation answers with.
template <class T>
Result<canonjson::Value> ValueOf(const T& record) {
  OT_ASSIGN_OR_RETURN(std::string json, jsonrecord::Marshal(record));
  return jsonrecord::Parse(json);
}

}  // namespace ot::application

template <>
struct ot::jsonrecord::Record<ot::application::ScenarioSlugs> {
  using S = ot::application::ScenarioSlugs;
  static constexpr std::string_view kName = "application.scenarioSlugs";
  static constexpr auto kFields =
      std::tuple{Field("lab", &S::Lab), Field("workbench", &S::Workbench), Field("scenario", &S::Scenario)};
};

template <>
struct ot::jsonrecord::Record<ot::application::Row> {
  using S = ot::application::Row;
  static constexpr std::string_view kName = "application.row";
  static constexpr auto kFields = std::tuple{Field("id", &S::ID),
                                             Field("slugs", &S::Slugs),
                                             Field("name", &S::Name),
                                             Field("editable", &S::Editable),
                                             Field("metadata", &S::Metadata, kOmitEmpty),
                                             Field("machines", &S::Machines),
                                             Field("workbenchKind", &S::WorkbenchKind)};
};

template <>
struct ot::jsonrecord::Record<ot::application::Settings> {
  using S = ot::application::Settings;
  static constexpr std::string_view kName = "application.settings";
  static constexpr auto kFields =
      std::tuple{Field("turns", &S::Turns), Field("seedCount", &S::SeedCount), Field("tables", &S::Tables)};
};
