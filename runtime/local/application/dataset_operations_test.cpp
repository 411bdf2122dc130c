// The dataset operations over a real local lab: a scenario with a machine named "Delivery
// Truck" deployed and run through the registry, then listed, paged, projected and downloaded
// through the facade, with the downloaded files opened by independent readers (DuckDB's Node
// client, hyparquet, unzip).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/canonjson/json.h"
#include "base/text/base64.h"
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

// The scenario that the tests count against: 150 trucks, four turns of one hour from midnight, and
// an age that grows by 1 with each departure. The machine's name contains a space, which the tests
// of loose naming and of file names depend on.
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

// Runs a shell command and returns its standard output. Callers judge success by the text, and
// many add 2>&1 so that an error message shows up in the failed check. A pipe that cannot be
// opened gives an empty string.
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
  // With an error code the iterator does not throw when the folder cannot be opened; the loop then
  // runs zero times and the set is empty.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // The name's prefix is the only mark, so folders that other processes stage are found too.
    // That is why callers compare with an earlier snapshot.
    if (name.starts_with("ot-download-") || name.starts_with("ot-db-")) found.insert(name);
  }
  return found;
}

// Whether every staging folder not in `before` is gone; folders of other processes that come
// and go meanwhile get time to go (downloads of tests running beside this one take seconds on
// a loaded machine).
bool NoStagingLeft(const std::set<std::string>& before) {
  // 600 tries with a pause of 50 ms make a wait of at least 30 seconds before the answer is false.
  for (int tries = 0; tries < 600; ++tries) {
    bool left = false;
    // Each try lists the folders anew, and one listing without a new name is enough. Folders in
    // `before` are ignored even if they stay.
    for (const std::string& name : StagingFolders()) left = left || !before.contains(name);
    if (!left) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Fixture that deploys the fleet scenario, sends operations and reads the replies as JSON or as
// faults. A test calls OpenApp first, then DeployAndRun, and only then On, which builds its
// request line from `identity`.
class DatasetOperationsTest : public OperationsTest {
 protected:
  // Deploys the fleet into the operator's home workbench and runs it; `identity` then names
  // the scenario and its experiment.
  void DeployAndRun(std::string_view yaml = kFleet) {
    // ASSERT macros work only in functions that return void, so the ids reach the tests through
    // the members set at the end.
    std::shared_ptr<registry::Registry> lab = boot.registry;
    ASSERT_TRUE(lab);
    // The home workbench supplies the actor that saves the scenario; the run below uses the actor
    // that the save returned.
    Result<Resolved> home = app->Objects(ctx, Target{HomeWorkbench{}});
    ASSERT_TRUE(home.ok()) << home.error().message();
    Result<procedure::Saved> saved = procedure::SaveScenario(
        ctx, lab, home->Actor, procedure::Deploy{procedure::Validated{.YAML = std::string(yaml)}});
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    procedure::Ran ran = procedure::RunExperiment(ctx, lab, saved->Actor, procedure::Run{.Turns = 4});
    ASSERT_TRUE(ran.ok()) << ran.Err->message();
    scenario = saved->Scenario.ID().String();
    experiment = ran.Experiment;
    // The text is one bare member without outer braces, so On can put further members after it.
    identity = R"("identity":{"scenarioId":")" + scenario + R"(","experimentId":")" +
               ran.Experiment->Record().ID.String() + R"("})";
  }

  // The request line of `operation` on the experiment with `members` beside the identity.
  Result<canonjson::Value> On(std::string_view operation, std::string_view members = "") {
    std::string line = "{" + identity;
    // The comma goes in only when something follows it, since JSON allows no trailing comma.
    // Without members the line is just the identity in braces.
    if (!members.empty()) line += "," + std::string(members);
    return Run(operation, line + "}");
  }

  // The result as JSON, failing the test on an error reply.
  json Ok(const Result<canonjson::Value>& result) {
    if (!result.ok()) {
      // ADD_FAILURE records the failure without returning, which suits a function with a result;
      // the null value then goes back to the test.
      ADD_FAILURE() << result.error().message();
      return json();
    }
    // Encoding and parsing again lets the tests compare the JSON a client would read, not the C++
    // value.
    return json::parse(canonjson::Encode(*result).value());
  }

  // The fault of an error reply.
  Fault Refused(const Result<canonjson::Value>& result) {
    if (result.ok()) {
      ADD_FAILURE() << "answered " << canonjson::Encode(*result).value();
      return {};
    }
    // Errors are classified here, so the tests see the code and the message with the wrapping
    // already handled.
    return Classify(result.error());
  }

  // The bytes of a download reply, with its name and content type checked.
  std::string Bytes(const json& download, std::string_view filename, std::string_view content_type) {
    // value() with a default turns a missing member into an empty text, so the comparison fails
    // instead of throwing.
    EXPECT_EQ(download.value("filename", ""), filename);
    EXPECT_EQ(download.value("contentType", ""), content_type);
    // Data that is not Base64 decodes to nothing; the next line reports it and the caller gets an
    // empty string.
    std::optional<std::string> bytes = text::Base64Decode(download.value("data", ""));
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
  }

  // Stores the bytes as a file and returns its path as text, ready to be put into a shell command.
  std::string Save(std::string_view name, std::string_view bytes) { return files.Write(name, bytes).string(); }

  // Each test has a folder of its own because gtest builds a new fixture object for every TEST_F.
  ot::testing::ScratchDir files{"ot-dataset-operations"};
  std::string scenario;
  std::string identity;
  registry::LabExperimentPtr experiment;
};

// Compares the list before and after a deploy instead of with a fixed number, as the examples
// bring datasets of their own. Without the Wait an example finishing in between could shift the
// count.
TEST_F(DatasetOperationsTest, ListsOnlyScenariosWithADatasetFile) {
  OpenApp();
  boot.registry->Wait();  // the examples' experiments, readied at start-up, have run
  // A list, never null, of the examples' datasets.
  json examples = Ok(Run("dataset.list"));
  ASSERT_TRUE(examples.is_array()) << examples;

  DeployAndRun();
  json listed = Ok(Run("dataset.list"));
  ASSERT_EQ(listed.size(), examples.size() + 1) << listed;
  // The row is searched by scenario id, so the test does not depend on the order of the list.
  auto own = std::find_if(listed.begin(), listed.end(), [&](const json& r) { return r["scenario_id"] == scenario; });
  ASSERT_NE(own, listed.end()) << listed;
  const json& row = *own;
  EXPECT_EQ(row["scenario_id"], scenario);
  EXPECT_EQ(row["experiment_id"], experiment->Record().ID.String());
  EXPECT_EQ(row["scenario_name"], "fleet");
  EXPECT_EQ(row["lab_slug"], "local");
  EXPECT_EQ(row["filename"], experiment->DatasetName());
  EXPECT_THAT(row["filename"].get<std::string>(), EndsWith(".duckdb"));
  EXPECT_EQ(row["path"], experiment->DatasetPath());
  // Matching the experiment's path is not enough: the file must also exist on disk.
  EXPECT_TRUE(fs::is_regular_file(row["path"].get<std::string>()));
  EXPECT_THAT(row["modified"].get<std::string>(), EndsWith("Z"));
}

TEST_F(DatasetOperationsTest, DownloadsTheRawDatabaseOfTheIdentitysScenario) {
  OpenApp();
  // Only the scenario id is read, and an empty one is refused with the id parser's words.
  Fault empty = Refused(Run("dataset.download", R"({"identity":{"scenarioId":"","experimentId":"x"}})"));
  EXPECT_EQ(empty.Code, kInvalidRequest);
  EXPECT_THAT(empty.Message, StartsWith("invalid scenario id \"\": "));
  // A zero UUID is well formed, so this reaches the separate zero check in IdentityScenario and
  // not the parser's refusal.
  Fault zero =
      Refused(Run("dataset.download", R"({"identity":{"scenarioId":"00000000-0000-0000-0000-000000000000"}})"));
  EXPECT_EQ(zero.Code, kInvalidRequest);
  EXPECT_THAT(zero.Message, HasSubstr("zero UUID"));
  // An id that is valid but belongs to no scenario is reported as not found, not as an invalid
  // request.
  Fault unknown =
      Refused(Run("dataset.download", R"({"identity":{"scenarioId":"7d0c7b9e-3f0e-4a57-9a39-1f1b6a1f0c11"}})"));
  EXPECT_EQ(unknown.Code, kNotFound);

  DeployAndRun();
  // Taken before the download, so that folders already there are not blamed on it.
  const std::set<std::string> before = StagingFolders();
  json download = Ok(Run("dataset.download", R"({"identity":{"scenarioId":")" + scenario + R"("}})"));
  const std::string db = Save("copy.duckdb", Bytes(download, experiment->DatasetName(), "application/octet-stream"));

  // The file opens in DuckDB's own Node client with the tables and row counts the lab reports.
  const std::string got =
      Output(std::string(OT_NODE) + " '" + OT_DUCKDB_READER + "' '" + OT_DEPS_DIR + "' '" + db + "' 2>&1");
  // With exceptions switched off, text that is not JSON gives a discarded value; the next line
  // then fails and prints what the reader wrote.
  const json tables = json::parse(got, nullptr, false);
  ASSERT_TRUE(tables.is_object()) << got;
  Result<Resolved> resolved =
      app->Objects(ctx, Target{ExperimentTarget{*models::ParseScenarioID(scenario), experiment->Record().ID}});
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  Result<models::DatasetSchema> described = experiment->DescribeDataset(ctx, resolved->Actor);
  ASSERT_TRUE(described.ok()) << described.error().message();
  ASSERT_FALSE(described->Tables.empty());
  // Comparing the number of tables catches an extra one in the file, which the loop over the
  // described tables would miss.
  EXPECT_EQ(tables.size(), described->Tables.size()) << got;
  // The lab-level download names the scenario without following its opening.
  EXPECT_FALSE(app->Followed(scenario));
  for (const auto& table : described->Tables) {
    // The double quotes let a name with a space, such as Delivery Truck, pass as one SQL
    // identifier.
    auto [rows, err] = experiment->QueryDataset(ctx, resolved->Actor, "SELECT count(*) FROM \"" + table.Name + "\"", 0);
    ASSERT_FALSE(err.has_value()) << err->message();
    ASSERT_TRUE(tables.contains(table.Name)) << table.Name << " in " << got;
    // DuckDB returns count(*) as a 64-bit integer, hence int64_t on both sides.
    EXPECT_EQ(tables[table.Name].get<int64_t>(), std::get<int64_t>(rows.Rows.at(0).at(0).V)) << table.Name;
  }
  EXPECT_TRUE(NoStagingLeft(before));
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
  // Nothing resolves from "bicycle", so the error from MachineOf arrives with its own text and the
  // not-found code.
  Fault unknown = Refused(On("dataset.instances", R"("machine":"bicycle")"));
  EXPECT_EQ(unknown.Code, kNotFound);
  EXPECT_EQ(unknown.Message, "entity not found");

  // `from` and `limit` are what the page reports back, `rows` is how many instances it holds.
  struct Paging {
    std::string members;
    int64_t from, limit;
    size_t rows;
  };
  // Paging values out of range are adjusted, not refused: a limit of 0 becomes 100, 5000 becomes
  // 1000 and a start of -4 becomes 0. From 140 with a limit of 50, only 10 of the 150 trucks are
  // left.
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
  // Only the number of columns is compared, so the test does not fix the names of the system
  // columns.
  EXPECT_LT(bare["instances"][0].size(), full["instances"][0].size());
  // age is the machine's own field, so it has to stay when the system columns go.
  EXPECT_TRUE(bare["instances"][0].contains("age")) << bare;

  // States and predicates narrow the page; every predicate must hold.
  json parked =
      Ok(On("dataset.instances", R"("machine":"Delivery Truck","limit":1000,"filters":{"states":["parked"]})"));
  json driving = Ok(On("dataset.instances", R"("machine":"Delivery Truck","filters":{"states":["driving"]})"));
  // A truck is in exactly one of the two states, so the totals add up to all 150. The total counts
  // matches beyond the page, which is why the driving request needs no limit.
  EXPECT_EQ(parked["total"].get<int64_t>() + driving["total"].get<int64_t>(), 150);
  for (const json& truck : parked["instances"]) EXPECT_EQ(truck["current_state"], "parked") << truck;
  json aged = Ok(On(
      "dataset.instances",
      R"("machine":"Delivery Truck","limit":1000,"filters":{"predicates":[{"field":"age","op":"gte","value":"2"},{"field":"age","op":"lte","value":"3"}]})"));
  // Without a match the loop below would check nothing and still pass.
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
  // The message has to name both the field and the operator, so the sender can tell which
  // predicate was refused.
  EXPECT_THAT(gt.Message, HasSubstr("\"age\""));
  EXPECT_THAT(gt.Message, HasSubstr("\"gt\""));
  // The first document decodes and is refused only because the machine has no such state. The
  // other two fail earlier, with a string where a list belongs and a list where an object belongs.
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
  // The member is absent when there is a log; the test of a dataset without one expects it to be
  // true.
  EXPECT_FALSE(all.contains("no_event_log"));
  EXPECT_EQ(Ok(On("dataset.events", R"("limit":0)"))["limit"], 100);

  // An empty order and "oldest" read oldest first; "newest" the other way round.
  json oldest = Ok(On("dataset.events", R"("order":"oldest","limit":1000)"));
  json newest = Ok(On("dataset.events", R"("order":"newest","limit":1000)"));
  EXPECT_EQ(oldest["events"], all["events"]);
  ASSERT_EQ(newest["events"].size(), all["events"].size());
  // This holds only while the whole log fits one page of 1000 events, since otherwise the newest
  // event would not be on the page that starts with the oldest.
  EXPECT_EQ(newest["events"].front(), all["events"].back());
  // The order is matched by case, so one capital letter is enough for a refusal.
  Fault order = Refused(On("dataset.events", R"("order":"Newest")"));
  EXPECT_EQ(order.Code, kInvalidRequest);
  EXPECT_THAT(order.Message, HasSubstr("\"Newest\""));

  // A time operator without a value filters nothing; with a value it bounds the time.
  EXPECT_EQ(Ok(On("dataset.events", R"("filters":{"timestampOp":"gte"})"))["total"], total);
  // Turns last an hour from midnight, so 02:00 falls inside the four-turn run and cuts off its
  // early events.
  json late = Ok(
      On("dataset.events", R"("limit":1000,"filters":{"timestampOp":"gte","timestampValue":"2024-01-01T02:00:00Z"})"));
  EXPECT_LT(late["total"].get<int64_t>(), total);
  // With a value present the operator is read, and "after" is not one. The message names
  // "timestamp", the field of the key that EventFiltersOf builds.
  Fault op =
      Refused(On("dataset.events", R"("filters":{"timestampOp":"after","timestampValue":"2024-01-01T02:00:00Z"})"));
  EXPECT_EQ(op.Code, kInvalidRequest);
  EXPECT_THAT(op.Message, HasSubstr("\"timestamp\""));

  // Event names and entity types narrow the log.
  json leaves = Ok(On("dataset.events", R"("limit":1000,"filters":{"event":"leave","entityType":"Delivery Truck"})"));
  // Both bounds matter: above zero shows that the filter finds events, below the total shows that
  // it leaves some out, such as the park events.
  ASSERT_GT(leaves["total"].get<int64_t>(), 0);
  EXPECT_LT(leaves["total"].get<int64_t>(), total);
  // An entity type the scenario lacks is refused instead of matching nothing. The code is
  // invalid-request, not the not-found that an unknown machine gets.
  EXPECT_EQ(Refused(On("dataset.events", R"("filters":{"entityType":"Bicycle"})")).Code, kInvalidRequest);
}

TEST_F(DatasetOperationsTest, ProjectsEventsAndRefusesBadProjections) {
  OpenApp();
  DeployAndRun();
  json shaped = Ok(On("dataset.projection", R"("spec":{"snapshot_index":{"of":"Delivery Truck"}})"));
  EXPECT_FALSE(shaped.contains("no_event_log")) << shaped;
  // The cases are no spec at all, null, an empty object, a string in place of an object, and
  // snapshot_index together with shape. For the empty string, On sends the identity alone.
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
  // A missing member would read as null, which is not equal to false, so this also proves that the
  // member is there.
  EXPECT_EQ(metrics["suggest_enabled"], false) << metrics;
  EXPECT_TRUE(metrics.contains("dataset_available")) << metrics;
}

TEST_F(DatasetOperationsTest, NamesNoGroupKnowsAreRefusedOnceAnExperimentResolves) {
  OpenApp();
  DeployAndRun();
  // Deploying through the registry does not make the app follow the scenario. The requests below
  // do, as the last line of the test checks.
  EXPECT_FALSE(app->Followed(scenario));
  Fault unknown = Refused(On("dataset.unknown"));
  EXPECT_EQ(unknown.Code, kInvalidRequest);
  // The request did resolve an experiment, so it is the name that is refused, and the message
  // quotes it.
  EXPECT_EQ(unknown.Message, "unknown application operation \"dataset.unknown\"");
  // With the scenario alone no experiment resolves, and the dataset group is never reached.
  for (std::string_view operation : {"dataset.instances", "dataset.unknown"}) {
    Fault alone = Refused(Run(operation, R"({"identity":{"scenarioId":")" + scenario + R"("}})"));
    // A known and an unknown name get the same answer, so the refusal comes before the name
    // matters.
    EXPECT_EQ(alone.Code, kInvalidRequest) << operation;
    // DatasetOperation has a fault with the same text but the internal code, so the check of the
    // code above tells the two apart.
    EXPECT_EQ(alone.Message, "the Actor has no experiment") << operation;
  }
  EXPECT_TRUE(app->Followed(scenario));
}

// The names of a zip archive's entries, as unzip lists them.
std::vector<std::string> Entries(const std::string& archive) {
  std::vector<std::string> names;
  // The -Z1 option prints one entry name per line and nothing else. Error text joins the list
  // through 2>&1 and shows up as a wrong name.
  std::string listed = Output("unzip -Z1 '" + archive + "' 2>&1");
  for (size_t at = 0; at < listed.size();) {
    size_t end = listed.find('\n', at);
    // The last line may come without a line break, in which case it runs to the end of the text.
    if (end == std::string::npos) end = listed.size();
    if (end > at) names.push_back(listed.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// A CSV text as rows of cells (quoted cells with doubled quotes; no line breaks inside cells).
std::vector<std::vector<std::string>> ParseCSV(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, so "a""b" reads as a"b. The length check
      // keeps text[i + 1] within the text.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell.push_back('"');
        // Steps over the second quote of the pair, which would otherwise close the cell.
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      // A moved-from string has no specified content, so it is cleared before the next cell is
      // collected.
      cell.clear();
    } else if (c == '\n') {
      row.push_back(std::move(cell));
      cell.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else if (c != '\r') {
      // Outside quotes a carriage return is dropped, so lines ending in CRLF read the same as
      // lines ending in LF.
      cell.push_back(c);
    }
  }
  // A text without a final line break still has a row pending here. After a final break both are
  // empty, so no blank row is added.
  if (!cell.empty() || !row.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST_F(DatasetOperationsTest, RefusesDownloadFormatsEachDownloadLacks) {
  OpenApp();
  DeployAndRun();
  struct Case {
    std::string_view operation, format, want;
  };
  // Formats are matched by case, so "CSV" and "Parquet" are refused. jsonl is offered for the
  // event log but not for a machine's table.
  for (const Case& c : std::vector<Case>{
           {"dataset.download.entity", "CSV", "want parquet or csv"},
           {"dataset.download.entity", "json", "want parquet or csv"},
           {"dataset.download.entity", "jsonl", "want parquet or csv"},
           {"dataset.download.entity", "", "want parquet or csv"},
           {"dataset.download.events", "CSV", "want parquet, csv, or jsonl"},
           {"dataset.download.events", "Parquet", "want parquet, csv, or jsonl"},
           {"dataset.download.events", "", "want parquet, csv, or jsonl"},
       }) {
    // The machine is sent for the event log too, where RowDownload does not read it.
    Fault refused =
        Refused(On(c.operation, R"("machine":"Delivery Truck","format":")" + std::string(c.format) + R"(")"));
    EXPECT_EQ(refused.Code, kInvalidRequest) << c.operation << " " << c.format;
    EXPECT_EQ(refused.Message,
              "invalid or missing export format \"" + std::string(c.format) + "\": " + std::string(c.want));
  }
  // The format is read before the machine.
  EXPECT_EQ(Refused(On("dataset.download.entity", R"("machine":"bicycle","format":"xml")")).Code, kInvalidRequest);
  // With a good format the same machine now decides the outcome, which shows the order of the two
  // checks.
  EXPECT_EQ(Refused(On("dataset.download.entity", R"("machine":"bicycle","format":"csv")")).Code, kNotFound);
}

TEST_F(DatasetOperationsTest, RowDownloadsOpenInIndependentReaders) {
  OpenApp();
  DeployAndRun();
  const std::set<std::string> before = StagingFolders();
  json page = Ok(On("dataset.instances", R"("machine":"Delivery Truck","limit":1000,"excludeSystemColumns":true)"));
  // The page must hold every truck, because its rows are compared with the whole downloaded file.
  ASSERT_EQ(page["instances"].size(), 150u);

  // CSV: one zip entry named after the machine, the same rows as the instance page.
  json csv = Ok(On("dataset.download.entity", R"("machine":"delivery_truck","format":"csv")"));
  const std::string zipped = Save("trucks.zip", Bytes(csv, "Delivery Truck.csv.zip", "application/zip"));
  EXPECT_THAT(Entries(zipped), ElementsAre("Delivery Truck.csv"));
  const std::vector<std::vector<std::string>> rows = ParseCSV(Output("unzip -p '" + zipped + "' 'Delivery Truck.csv'"));
  // 150 trucks and one header line.
  ASSERT_EQ(rows.size(), 151u);
  const std::vector<std::string>& header = rows[0];
  // Columns are found by name, so their order in the file does not matter. A name that is missing
  // gives header.size(), which the two checks below catch before any row is indexed with it.
  const auto column = [&](std::string_view name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  ASSERT_LT(column("age"), header.size()) << ::testing::PrintToString(header);
  ASSERT_LT(column("current_state"), header.size());
  // A multiset ignores the order of the rows but keeps duplicates, which matter because many
  // trucks share a pair such as parked/2.
  std::multiset<std::string> from_csv, from_page;
  for (size_t i = 1; i < rows.size(); ++i)
    from_csv.insert(rows[i][column("current_state")] + "/" + rows[i][column("age")]);
  for (const json& truck : page["instances"]) {
    from_page.insert(truck["current_state"].get<std::string>() + "/" + std::to_string(truck["age"].get<int64_t>()));
  }
  EXPECT_EQ(from_csv, from_page);

  // The filters apply to the download as to the page.
  json parked = Ok(On("dataset.instances", R"("machine":"Delivery Truck","filters":{"states":["parked"]})"));
  json parked_csv =
      Ok(On("dataset.download.entity", R"("machine":"Delivery Truck","format":"csv","filters":{"states":["parked"]})"));
  const std::string parked_zip = Save("parked.zip", Bytes(parked_csv, "Delivery Truck.csv.zip", "application/zip"));
  // One row is the header, so a file of N + 1 rows stands for N parked trucks. The archive has a
  // single entry, so unzip needs no entry name.
  EXPECT_EQ(static_cast<int64_t>(ParseCSV(Output("unzip -p '" + parked_zip + "'")).size()) - 1,
            parked["total"].get<int64_t>());

  // Parquet: the file itself, read by hyparquet.
  json parquet = Ok(On("dataset.download.entity", R"("machine":"delivery-truck","format":"parquet")"));
  const std::string file =
      Save("trucks.parquet", Bytes(parquet, "Delivery Truck.parquet", "application/vnd.apache.parquet"));
  const fs::path reader =
      fs::path(OT_DEPS_DIR) / "npm" / "parquet-reader" / "node_modules" / "hyparquet" / "src" / "node.js";
  ASSERT_TRUE(fs::exists(reader)) << "hyparquet is not installed; run scripts/setup";
  // Prints each row in the state/age form that from_page uses, so the two sets compare directly.
  // The script's strings are in single quotes because the shell command puts the whole script in
  // double quotes.
  const std::string script = "import {parquetReadObjects, asyncBufferFromFile} from '" + reader.string() +
                             "'; const rows = await parquetReadObjects({file: await asyncBufferFromFile('" + file +
                             "')}); console.log(JSON.stringify(rows.map(r => r.current_state + '/' + Number(r.age))));";
  const std::string out = Output(std::string(OT_NODE) + " --input-type=module -e \"" + script + "\" 2>&1");
  const json read = json::parse(out, nullptr, false);
  ASSERT_TRUE(read.is_array()) << out;
  EXPECT_EQ(std::multiset<std::string>(read.begin(), read.end()), from_page);

  // The event log in each of its three formats.
  json all = Ok(On("dataset.events", R"("limit":1)"));
  struct EventCase {
    std::string format, filename, content_type;
  };
  for (const EventCase& c : std::vector<EventCase>{{"csv", "events.csv.zip", "application/zip"},
                                                   {"jsonl", "events.jsonl.zip", "application/zip"},
                                                   {"parquet", "events.parquet", "application/vnd.apache.parquet"}}) {
    json events = Ok(On("dataset.download.events", R"("format":")" + c.format + R"(")"));
    const std::string bytes = Bytes(events, c.filename, c.content_type);
    // Parquet is handed out without a zip around it, so only its name and content type are checked
    // here.
    if (c.content_type != "application/zip") continue;
    const std::string archive = Save(c.filename, bytes);
    // Dropping the four characters of ".zip" gives the entry's name: events.csv.zip holds
    // events.csv.
    const std::string inner = c.filename.substr(0, c.filename.size() - 4);
    EXPECT_THAT(Entries(archive), ElementsAre(inner));
    const std::string content = Output("unzip -p '" + archive + "'");
    const int64_t lines = std::count(content.begin(), content.end(), '\n');
    // Each event takes one line, so line breaks count events. CSV has one more for its header,
    // while JSON Lines has none.
    EXPECT_EQ(lines, all["total"].get<int64_t>() + (c.format == "csv" ? 1 : 0)) << c.format;
  }
  json filtered = Ok(On("dataset.download.events", R"("format":"jsonl","filters":{"event":"leave"})"));
  json leaves = Ok(On("dataset.events", R"("filters":{"event":"leave"})"));
  const std::string content =
      Output("unzip -p '" + Save("leaves.zip", Bytes(filtered, "events.jsonl.zip", "application/zip")) + "'");
  // The filtered file must have as many lines as the page with the same filter counts events, so
  // both apply the filter alike.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), leaves["total"].get<int64_t>());

  EXPECT_TRUE(NoStagingLeft(before));
}

TEST_F(DatasetOperationsTest, TheDatabaseArchiveHoldsTheModelFileWhenTheScenarioHasOne) {
  OpenApp();
  DeployAndRun();
  const std::set<std::string> before = StagingFolders();
  json both = Ok(On("dataset.download.database"));
  ASSERT_TRUE(both.is_object());
  const std::string filename = both.value("filename", "");
  ASSERT_THAT(filename, EndsWith(".zip"));
  // The archive and its entries share one stem, which is the file name without ".zip".
  const std::string stem = filename.substr(0, filename.size() - 4);
  const std::string archive = Save("both.zip", Bytes(both, filename, "application/zip"));
  // ElementsAre fixes the order as well: the database first, then the model file.
  EXPECT_THAT(Entries(archive), ElementsAre(stem + ".duckdb", stem + ".osi.yaml"));
  // The database inside is whole: DuckDB's own client opens it.
  const fs::path unpacked = files.path() / "unpacked";
  fs::create_directories(unpacked);
  // The -o option overwrites without asking; a question from unzip would leave the command waiting
  // for an answer.
  Output("unzip -q -o '" + archive + "' -d '" + unpacked.string() + "'");
  const std::string got = Output(std::string(OT_NODE) + " '" + OT_DUCKDB_READER + "' '" + OT_DEPS_DIR + "' '" +
                                 (unpacked / (stem + ".duckdb")).string() + "' 2>&1");
  const json tables = json::parse(got, nullptr, false);
  ASSERT_TRUE(tables.is_object()) << got;
  EXPECT_FALSE(tables.empty());

  // Without a generated model file the archive holds the database alone.
  Result<Resolved> resolved = app->Objects(ctx, Target{ScenarioByID{*models::ParseScenarioID(scenario)}});
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  const fs::path model = fs::path(resolved->Objects.Scenario->ContentRoot()) / (stem + ".osi.yaml");
  // remove returns false when there was nothing to delete, so this also proves that the model file
  // lay in the content root under the expected name.
  ASSERT_TRUE(fs::remove(model)) << model;
  json alone = Ok(On("dataset.download.database"));
  // The archive keeps the same file name without the model file; only its entries change.
  EXPECT_THAT(Entries(Save("alone.zip", Bytes(alone, filename, "application/zip"))), ElementsAre(stem + ".duckdb"));
  EXPECT_TRUE(NoStagingLeft(before));
}

// Downloads copy whole datasets into staging folders: only the owner may enter them.
TEST(DownloadStaging, FoldersArePrivateAndGoneAfterwards) {
  Result<datasetapi::StagingFolder> staged = datasetapi::StagingFolder::Make("ot-db-export-");
  ASSERT_TRUE(staged.ok()) << staged.error().message();
  std::string path = staged->Path();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits alone, and 0700 lets the owner read, write and enter while
  // everyone else is shut out.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  { datasetapi::StagingFolder gone = std::move(*staged); }
  // `staged` is still alive here, so the removal follows the object that was moved into and
  // destroyed at the closing brace.
  EXPECT_FALSE(fs::exists(path));

  std::string seen;
  // Both values are filled inside the callback, because the folder no longer exists when exportOne
  // returns.
  mode_t mode = 0;
  Result<std::string> bytes =
      experimentapi::exportOne([&](const std::string& folder) -> Result<std::vector<std::string>> {
        seen = folder;
        struct stat in {};
        if (::stat(folder.c_str(), &in) == 0) mode = in.st_mode & 0777;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before exportOne reads it.
        std::ofstream(folder + "/rows.csv") << "a\n1\n";
        return std::vector<std::string>{folder + "/rows.csv"};
      });
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, "a\n1\n");
  EXPECT_THAT(fs::path(seen).filename().string(), StartsWith("ot-download-"));
  // `mode` starts at 0, so a stat that failed inside the callback fails this check too.
  EXPECT_EQ(mode, 0700u);
  EXPECT_FALSE(fs::exists(seen));
}

TEST_F(DatasetOperationsTest, ADatasetWithoutAnEventLogSaysSo) {
  OpenApp();
  std::string quiet(kFleet);
  // The line goes in right before state_machines, at the top level of the YAML, so it does not end
  // up inside another section.
  quiet.replace(quiet.find("state_machines:"), 0, "export: {event_log: false}\n");
  DeployAndRun(quiet);
  json events = Ok(On("dataset.events"));
  // A missing log is a successful answer with a mark, a total of 0 and an empty list, not an
  // error.
  EXPECT_EQ(events["no_event_log"], true) << events;
  EXPECT_EQ(events["total"], 0);
  EXPECT_EQ(events["events"], json::array());
  json projected =
      Ok(On("dataset.projection", R"("spec":{"shape":"global-snapshot","frame":[{"name":"t","from":"turn"}]})"));
  // The default of false makes a missing mark fail the check, so the projection has to say it as
  // the page does.
  EXPECT_EQ(projected.value("no_event_log", false), true) << projected;
}

// Each download stages in a folder of its own: downloads at once of one experiment all succeed
// with the same bytes and leave nothing behind.
TEST_F(DatasetOperationsTest, ConcurrentDownloadsDoNotMeetOnDisk) {
  OpenApp();
  DeployAndRun();
  const std::set<std::string> before = StagingFolders();
  struct Ask {
    std::string operation, members;
  };
  const std::vector<Ask> asks = {{"dataset.download.entity", R"("machine":"Delivery Truck","format":"csv")"},
                                 {"dataset.download.events", R"("format":"parquet")"},
                                 {"dataset.download.database", ""}};
  // Replies taken one after another before any thread starts; the parallel ones are compared with
  // them.
  std::vector<std::string> first(asks.size());
  for (size_t k = 0; k < asks.size(); ++k)
    first[k] = canonjson::Encode(
                   Run(asks[k].operation, "{" + identity + (asks[k].members.empty() ? "" : "," + asks[k].members) + "}")
                       .value())
                   .value();
  // Four rounds of the three requests make 12 threads, and t % 3 picks the request: threads 0, 3,
  // 6 and 9 ask for the entity table.
  std::vector<std::string> got(asks.size() * 4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it. Each thread writes only its
    // own got[t], and the vector has its full size beforehand, so no lock is needed.
    threads.emplace_back([&, t] {
      const Ask& ask = asks[t % asks.size()];
      Result<canonjson::Value> r =
          app->Execute(ctx, ask.operation, "{" + identity + (ask.members.empty() ? "" : "," + ask.members) + "}");
      // A failure is stored as text, so it appears in the comparison after the threads have ended.
      got[t] = r.ok() ? canonjson::Encode(*r).value() : "error: " + r.error().message();
    });
  }
  // `got` is read only after all threads have been joined; reading it sooner would race with their
  // writes.
  for (std::thread& t : threads) t.join();
  // Replies must match exactly, so nothing that varies between downloads, such as the name of a
  // staging folder, may get into a file.
  for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], first[t % asks.size()]) << asks[t % asks.size()].operation;
  EXPECT_TRUE(NoStagingLeft(before));
}

}  // namespace
}  // namespace ot::application
