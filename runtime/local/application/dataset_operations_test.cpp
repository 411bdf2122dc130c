// The dataset operations over a real local lab: a scenario with a machine named "Delivery
// Truck" deployed and run through the registry, then listed, paged, projected and downloaded
// through the facade, with the downloaded files opened by independent readers (DuckDB's Node
// client, hyparquet, unzip).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/gojson/json.h"
#include "base/text/base64.h"
#include "endpoints/api/dataset/analytics.h"
#include "endpoints/api/dataset/downloads.h"
#include "endpoints/api/experiment/download.h"
#include "manage/procedure/procedure.h"
#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations_fixture_test.h"

namespace ot::application {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kFleet = R"(type: ostrel_scenario
name: fleet
run_seed: 3
default_turns: 4
timing: {turn_duration: 1h, start_time: "2024-01-01T00:00:00Z"}
state_machines:
  Delivery Truck:
    init_state: parked
    spawn: {seed: 150}
    fields:
      counters: [{name: age, init: 0}]
    states:
      parked:
        events:
          - name: leave
            actions:
              - {type: update, field: age, operator: add, value: 1}
              - {type: transition, state: driving}
        probabilities: {0: [0.5, 0.5]}
      driving:
        events:
          - name: park
            actions: [{type: transition, state: parked}]
        probabilities: {0: [0.5, 0.5]}
)";

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The staging folders of downloads and exports in the system's temporary folder.
std::set<std::string> StagingFolders() {
  std::set<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ot-download-") || name.starts_with("ot-db-")) found.insert(name);
  }
  return found;
}

class DatasetOperationsTest : public OperationsTest {
 protected:
  // Deploys the fleet into the operator's home workbench and runs it; `identity` then names
  // the scenario and its experiment.
  void DeployAndRun() {
    std::shared_ptr<registry::Registry> lab = boot.lab_registry;
    ASSERT_TRUE(lab);
    Result<Resolved> home = app->Objects(ctx, Target{HomeWorkbench{}});
    ASSERT_TRUE(home.ok()) << home.error().message();
    Result<procedure::Saved> saved = procedure::SaveScenario(
        ctx, lab, home->Actor, procedure::Deploy{procedure::Validated{.YAML = std::string(kFleet)}});
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    procedure::Ran ran = procedure::RunExperiment(ctx, lab, saved->Actor, procedure::Run{.Turns = 4});
    ASSERT_TRUE(ran.ok()) << ran.Err->message();
    scenario = saved->Scenario.ID().String();
    experiment = ran.Experiment;
    identity = R"("identity":{"scenarioId":")" + scenario + R"(","experimentId":")" +
               ran.Experiment->Record().ID.String() + R"("})";
  }

  // The request line of `operation` on the experiment with `members` beside the identity.
  Result<gojson::Value> On(std::string_view operation, std::string_view members = "") {
    std::string line = "{" + identity;
    if (!members.empty()) line += "," + std::string(members);
    return Run(operation, line + "}");
  }

  // The result as JSON, failing the test on an error reply.
  json Ok(const Result<gojson::Value>& result) {
    if (!result.ok()) {
      ADD_FAILURE() << result.error().message();
      return json();
    }
    return json::parse(gojson::Encode(*result).value());
  }

  // The fault of an error reply.
  Fault Refused(const Result<gojson::Value>& result) {
    if (result.ok()) {
      ADD_FAILURE() << "answered " << gojson::Encode(*result).value();
      return {};
    }
    return Classify(result.error());
  }

  // The bytes of a download reply, with its name and content type checked.
  std::string Bytes(const json& download, std::string_view filename, std::string_view content_type) {
    EXPECT_EQ(download.value("filename", ""), filename);
    EXPECT_EQ(download.value("contentType", ""), content_type);
    std::optional<std::string> bytes = text::Base64Decode(download.value("data", ""));
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
  }

  std::string Save(std::string_view name, std::string_view bytes) { return files.Write(name, bytes).string(); }

  ot::testing::ScratchDir files{"ot-dataset-operations"};
  std::string scenario;
  std::string identity;
  registry::LabExperimentPtr experiment;
};

TEST_F(DatasetOperationsTest, ListsOnlyScenariosWithADatasetFile) {
  OpenApp();
  // The examples have no run yet: an empty list, never null.
  json none = Ok(Run("dataset.list"));
  EXPECT_EQ(none, json::array());

  DeployAndRun();
  json listed = Ok(Run("dataset.list"));
  ASSERT_EQ(listed.size(), 1u) << listed;
  const json& row = listed[0];
  EXPECT_EQ(row["scenario_id"], scenario);
  EXPECT_EQ(row["experiment_id"], experiment->Record().ID.String());
  EXPECT_EQ(row["scenario_name"], "fleet");
  EXPECT_EQ(row["lab_slug"], "local");
  EXPECT_EQ(row["filename"], experiment->DatasetName());
  EXPECT_THAT(row["filename"].get<std::string>(), EndsWith(".duckdb"));
  EXPECT_EQ(row["path"], experiment->DatasetPath());
  EXPECT_TRUE(fs::is_regular_file(row["path"].get<std::string>()));
  EXPECT_THAT(row["modified"].get<std::string>(), EndsWith("Z"));
}

TEST_F(DatasetOperationsTest, DownloadsTheRawDatabaseOfTheIdentitysScenario) {
  OpenApp();
  // Only the scenario id is read, and an empty one is refused with the id parser's words.
  Fault empty = Refused(Run("dataset.download", R"({"identity":{"scenarioId":"","experimentId":"x"}})"));
  EXPECT_EQ(empty.Code, kInvalidRequest);
  EXPECT_THAT(empty.Message, StartsWith("invalid scenario id \"\": "));
  Fault zero =
      Refused(Run("dataset.download", R"({"identity":{"scenarioId":"00000000-0000-0000-0000-000000000000"}})"));
  EXPECT_EQ(zero.Code, kInvalidRequest);
  EXPECT_THAT(zero.Message, HasSubstr("zero UUID"));
  Fault unknown =
      Refused(Run("dataset.download", R"({"identity":{"scenarioId":"7d0c7b9e-3f0e-4a57-9a39-1f1b6a1f0c11"}})"));
  EXPECT_EQ(unknown.Code, kNotFound);

  DeployAndRun();
  const std::set<std::string> before = StagingFolders();
  json download = Ok(Run("dataset.download", R"({"identity":{"scenarioId":")" + scenario + R"("}})"));
  const std::string db = Save("copy.duckdb", Bytes(download, experiment->DatasetName(), "application/octet-stream"));

  // The file opens in DuckDB's own Node client with the tables and row counts the lab reports.
  const std::string got =
      Output(std::string(OT_NODE) + " '" + OT_DUCKDB_READER + "' '" + OT_DEPS_DIR + "' '" + db + "' 2>&1");
  const json tables = json::parse(got, nullptr, false);
  ASSERT_TRUE(tables.is_object()) << got;
  Result<Resolved> resolved =
      app->Objects(ctx, Target{ExperimentTarget{*models::ParseScenarioID(scenario), experiment->Record().ID}});
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  Result<models::DatasetSchema> described = experiment->DescribeDataset(ctx, resolved->Actor);
  ASSERT_TRUE(described.ok()) << described.error().message();
  ASSERT_FALSE(described->Tables.empty());
  EXPECT_EQ(tables.size(), described->Tables.size()) << got;
  for (const auto& table : described->Tables) {
    auto [rows, err] = experiment->QueryDataset(ctx, resolved->Actor, "SELECT count(*) FROM \"" + table.Name + "\"", 0);
    ASSERT_FALSE(err.has_value()) << err->message();
    ASSERT_TRUE(tables.contains(table.Name)) << table.Name << " in " << got;
    EXPECT_EQ(tables[table.Name].get<int64_t>(), std::get<int64_t>(rows.Rows.at(0).at(0).V)) << table.Name;
  }
  EXPECT_EQ(StagingFolders(), before);
}

TEST_F(DatasetOperationsTest, PagesInstancesOfAMachineNamedLooselyWithFilters) {
  OpenApp();
  DeployAndRun();
  // The machine parameter as a slug or with its words run together resolves to the name.
  for (std::string_view machine : {"Delivery Truck", "delivery_truck", "delivery-truck", "delivery truck"}) {
    json page = Ok(On("dataset.instances", R"("machine":")" + std::string(machine) + R"(")"));
    EXPECT_EQ(page["type"], "Delivery Truck") << machine;
    EXPECT_EQ(page["total"], 150) << machine;
  }
  Fault unknown = Refused(On("dataset.instances", R"("machine":"bicycle")"));
  EXPECT_EQ(unknown.Code, kNotFound);
  EXPECT_EQ(unknown.Message, "entity not found");

  struct Paging {
    std::string members;
    int64_t from, limit;
    size_t rows;
  };
  for (const Paging& c : std::vector<Paging>{{R"("limit":0)", 0, 100, 100},
                                             {R"("limit":5000)", 0, 1000, 150},
                                             {R"("from":-4,"limit":10)", 0, 10, 10},
                                             {R"("from":140,"limit":50)", 140, 50, 10}}) {
    json page = Ok(On("dataset.instances", R"("machine":"Delivery Truck",)" + c.members));
    EXPECT_EQ(page["from"], c.from) << c.members;
    EXPECT_EQ(page["limit"], c.limit) << c.members;
    EXPECT_EQ(page["instances"].size(), c.rows) << c.members;
  }

  // System columns are left out on request.
  json full = Ok(On("dataset.instances", R"("machine":"Delivery Truck","limit":1)"));
  json bare = Ok(On("dataset.instances", R"("machine":"Delivery Truck","limit":1,"excludeSystemColumns":true)"));
  ASSERT_EQ(full["instances"].size(), 1u);
  ASSERT_EQ(bare["instances"].size(), 1u);
  EXPECT_LT(bare["instances"][0].size(), full["instances"][0].size());
  EXPECT_TRUE(bare["instances"][0].contains("age")) << bare;

  // States and predicates narrow the page; every predicate must hold.
  json parked =
      Ok(On("dataset.instances", R"("machine":"Delivery Truck","limit":1000,"filters":{"states":["parked"]})"));
  json driving = Ok(On("dataset.instances", R"("machine":"Delivery Truck","filters":{"states":["driving"]})"));
  EXPECT_EQ(parked["total"].get<int64_t>() + driving["total"].get<int64_t>(), 150);
  for (const json& truck : parked["instances"]) EXPECT_EQ(truck["current_state"], "parked") << truck;
  json aged = Ok(On(
      "dataset.instances",
      R"("machine":"Delivery Truck","limit":1000,"filters":{"predicates":[{"field":"age","op":"gte","value":"2"},{"field":"age","op":"lte","value":"3"}]})"));
  ASSERT_GT(aged["total"].get<int64_t>(), 0);
  for (const json& truck : aged["instances"]) {
    EXPECT_GE(truck["age"].get<int64_t>(), 2);
    EXPECT_LE(truck["age"].get<int64_t>(), 3);
  }

  // Refusals of the filter document: an unknown operator, a state the machine lacks, a
  // document that does not decode.
  Fault gt =
      Refused(On("dataset.instances",
                 R"("machine":"Delivery Truck","filters":{"predicates":[{"field":"age","op":"gt","value":"3"}]})"));
  EXPECT_EQ(gt.Code, kInvalidRequest);
  EXPECT_THAT(gt.Message, HasSubstr("\"age\""));
  EXPECT_THAT(gt.Message, HasSubstr("\"gt\""));
  for (std::string_view filters : {R"({"states":["towed"]})", R"({"states":"parked"})", R"([1])"}) {
    Fault refused = Refused(On("dataset.instances", R"("machine":"Delivery Truck","filters":)" + std::string(filters)));
    EXPECT_EQ(refused.Code, kInvalidRequest) << filters << ": " << refused.Message;
  }
  // A member of the wrong kind is refused before anything is read.
  EXPECT_EQ(Refused(On("dataset.instances", R"("machine":"Delivery Truck","limit":"ten")")).Code, kInvalidRequest);
}

TEST_F(DatasetOperationsTest, PagesTheEventLogInEitherOrderWithFilters) {
  OpenApp();
  DeployAndRun();
  json all = Ok(On("dataset.events", R"("limit":1000)"));
  const int64_t total = all["total"].get<int64_t>();
  ASSERT_GT(total, 0) << all;
  EXPECT_FALSE(all.contains("no_event_log"));
  EXPECT_EQ(Ok(On("dataset.events", R"("limit":0)"))["limit"], 100);

  // An empty order and "oldest" read oldest first; "newest" the other way round.
  json oldest = Ok(On("dataset.events", R"("order":"oldest","limit":1000)"));
  json newest = Ok(On("dataset.events", R"("order":"newest","limit":1000)"));
  EXPECT_EQ(oldest["events"], all["events"]);
  ASSERT_EQ(newest["events"].size(), all["events"].size());
  EXPECT_EQ(newest["events"].front(), all["events"].back());
  Fault order = Refused(On("dataset.events", R"("order":"Newest")"));
  EXPECT_EQ(order.Code, kInvalidRequest);
  EXPECT_THAT(order.Message, HasSubstr("\"Newest\""));

  // A time operator without a value filters nothing; with a value it bounds the time.
  EXPECT_EQ(Ok(On("dataset.events", R"("filters":{"timestampOp":"gte"})"))["total"], total);
  json late = Ok(
      On("dataset.events", R"("limit":1000,"filters":{"timestampOp":"gte","timestampValue":"2024-01-01T02:00:00Z"})"));
  EXPECT_LT(late["total"].get<int64_t>(), total);
  Fault op =
      Refused(On("dataset.events", R"("filters":{"timestampOp":"after","timestampValue":"2024-01-01T02:00:00Z"})"));
  EXPECT_EQ(op.Code, kInvalidRequest);
  EXPECT_THAT(op.Message, HasSubstr("\"timestamp\""));

  // Event names and entity types narrow the log.
  json leaves = Ok(On("dataset.events", R"("limit":1000,"filters":{"event":"leave","entityType":"Delivery Truck"})"));
  ASSERT_GT(leaves["total"].get<int64_t>(), 0);
  EXPECT_LT(leaves["total"].get<int64_t>(), total);
  EXPECT_EQ(Refused(On("dataset.events", R"("filters":{"entityType":"Bicycle"})")).Code, kInvalidRequest);
}

TEST_F(DatasetOperationsTest, ProjectsEventsAndRefusesBadProjections) {
  OpenApp();
  DeployAndRun();
  json shaped = Ok(On("dataset.projection", R"("spec":{"snapshot_index":{"of":"Delivery Truck"}})"));
  EXPECT_FALSE(shaped.contains("no_event_log")) << shaped;
  for (std::string_view spec : {"", R"("spec":null)", R"("spec":{})", R"("spec":"table")",
                                R"("spec":{"snapshot_index":{"of":"Delivery Truck"},"shape":"table"})"}) {
    Fault refused = Refused(On("dataset.projection", spec));
    EXPECT_EQ(refused.Code, kInvalidRequest) << spec << ": " << refused.Message;
  }
}

TEST_F(DatasetOperationsTest, MetricsNeverOfferSuggestions) {
  OpenApp();
  DeployAndRun();
  json metrics = Ok(On("dataset.metrics"));
  EXPECT_EQ(metrics["suggest_enabled"], false) << metrics;
  EXPECT_TRUE(metrics.contains("dataset_available")) << metrics;
}

TEST_F(DatasetOperationsTest, NamesNoGroupKnowsAreRefusedOnceAnExperimentResolves) {
  OpenApp();
  DeployAndRun();
  Fault unknown = Refused(On("dataset.unknown"));
  EXPECT_EQ(unknown.Code, kInvalidRequest);
  EXPECT_EQ(unknown.Message, "unknown application operation \"dataset.unknown\"");
  // With the scenario alone no experiment resolves, and the dataset group is never reached.
  for (std::string_view operation : {"dataset.instances", "dataset.unknown"}) {
    Fault alone = Refused(Run(operation, R"({"identity":{"scenarioId":")" + scenario + R"("}})"));
    EXPECT_EQ(alone.Code, kInternal) << operation;
    EXPECT_EQ(alone.Message, "the Actor has no experiment") << operation;
  }
  EXPECT_TRUE(app->Followed(scenario));
}

}  // namespace
}  // namespace ot::application
