// Projections of a real run of a compiled scenario, through the experiment facade, checked
// against answers read independently from the same dataset file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/experiment/experiment_testing.h"
#include "features/animation/experiment_projection.h"

namespace ot::animation {
namespace {

using nlohmann::json;
namespace et = experiment::testing;

json Project(const experiment::Experiment& exp, const std::string& request) {
  auto p = DecodeProjection(request);
  EXPECT_TRUE(p) << p.error().message();
  auto r = ProjectExperiment(exp, *p);
  EXPECT_TRUE(r) << r.error().message();
  if (!r) return json();
  return json::parse(EncodeResult(*r).value());
}

TEST(RealRun, ProjectionsAgreeWithTheDatasetTables) {
  ot::testing::ScratchDir root;
  auto config = et::CompileTestdata("depots.yaml");
  ASSERT_NE(config, nullptr);
  auto made = experiment::New({.Config = config,
                               .Population = experiment::Seeded{},
                               .Root = root.path().string(),
                               .ScenarioID = "depots",
                               .ExperimentID = "e1",
                               .EventLog = true,
                               .Snapshots = {.Entities = true, .Every = 1}},
                              experiment::NativeDataset());
  ASSERT_TRUE(made) << made.error().message();
  auto& exp = **made;
  ASSERT_TRUE(exp.Run(Context::Background(), 8, std::nullopt, 0).ok());
  ASSERT_TRUE(exp.Wait(Context::Background()).ok());
  ASSERT_FALSE(exp.Err().has_value()) << exp.Err()->message();

  json counts =
      Project(exp, R"({"aggregates":[{"name":"trucks","over":"DeliveryTruck","agg":"count","group_by":"state"}]})");
  json states = Project(
      exp,
      R"({"shape":"global-snapshot","frame":[{"name":"states","from":"state","accumulate":"last-write-wins","key":"instance_id"}]})");
  json timeline = Project(
      exp,
      R"({"shape":"entity-timeline","frame":[{"name":"trips","from":"detail:trips"},{"name":"loads","from":"ref:depot.loads"}]})");
  const std::string path = exp.DuckDBPath();
  ASSERT_TRUE(exp.Close().ok());

  // Counts by state at the last turn equal a plain GROUP BY over the entity table.
  const int64_t last = std::stoll(et::QueryFile(path, "SELECT max(turn) FROM event_log")[0]);
  std::vector<std::string> want = et::QueryFile(
      path, "SELECT current_state || '=' || count(*) FROM deliverytruck GROUP BY current_state ORDER BY current_state");
  std::vector<std::string> got;
  for (const auto& row : counts["table"]["rows"]) {
    if (row[2] == last && row[3].get<double>() > 0)
      got.push_back("\"" + row[1].get<std::string>() + "=" + std::to_string(static_cast<int>(row[3].get<double>())) +
                    "\"");
  }
  EXPECT_EQ(got, want);
  // The snapshot table holds the same counts at every snapshot turn after 0: the seeded
  // population's creation rows are logged with the first turn, its snapshot is taken at 0.
  for (const auto& row : counts["table"]["rows"]) {
    if (row[2] == 0) continue;
    auto n = et::QueryFile(
        path, "SELECT count(*) FROM snapshot_deliverytruck WHERE turn = " + std::to_string(row[2].get<int64_t>()) +
                  " AND current_state = '" + row[1].get<std::string>() + "'");
    if (n.empty()) continue;
    EXPECT_EQ(std::stod(n[0]), row[3].get<double>()) << row;
  }

  // The last frame's map is every entity's state in the entity tables.
  ASSERT_FALSE(states["global_snapshot"]["frames"].empty());
  ASSERT_FALSE(states["global_snapshot"].contains("truncated"));
  json final_states = states["global_snapshot"]["frames"].back()["values"]["states"];
  std::vector<std::string> table_states =
      et::QueryFile(path,
                    "SELECT id || '=' || state FROM (SELECT instance_id AS id, current_state AS state FROM "
                    "deliverytruck UNION ALL SELECT instance_id, current_state FROM depot) ORDER BY id");
  std::vector<std::string> map_states;
  for (auto it = final_states.begin(); it != final_states.end(); ++it)
    map_states.push_back("\"" + it.key() + "=" + it.value().get<std::string>() + "\"");
  EXPECT_EQ(map_states, table_states);

  // Seeded and spawned entities all carry their creation rows; the grid ends at the last turn.
  EXPECT_EQ(timeline["entity_timeline"]["turns"], last + 1);
  EXPECT_EQ(timeline["entity_timeline"]["entities"].size(), table_states.size());
  bool trips_read = false, loads_read = false;
  for (const auto& e : timeline["entity_timeline"]["entities"]) {
    for (const auto& v : e["fields"]["trips"]) trips_read |= v.is_number();
    for (const auto& v : e["fields"]["loads"]) loads_read |= v.is_number();
  }
  EXPECT_TRUE(trips_read) << "detail: paths read the JSON fields of the real event log";
  EXPECT_TRUE(loads_read) << "ref: paths follow the spawned trucks' depot";
}

}  // namespace
}  // namespace ot::animation
