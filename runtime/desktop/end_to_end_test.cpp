// The desktop's whole road on the real program: a scenario run over the line protocol, its
// progress heard as change lines, its data read back through the line operations, and the same
// experiment browsed over REST with curl on the program's listener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http/testcurl.h"
#include "base/text/base64.h"
#include "runtime/desktop/program_fixture_test.h"

namespace ot::desktop {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The complete JSON lines the program has written so far.
std::vector<json> LinesOf(const std::string& out) {
  std::vector<json> lines;
  size_t start = 0;
  for (size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
    json line = json::parse(out.substr(start, end - start), nullptr, false);
    if (!line.is_discarded()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The standard output of a shell command of the test's own.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

// Runs unzip with `args`; its standard output.
std::string Unzip(const std::vector<std::string>& args) {
  std::string command = "unzip";
  for (const std::string& a : args) command += " '" + a + "'";
  return Output(command);
}

// The values of the CSV column `name`, by a plain parse (the values hold no quotes or commas).
std::vector<std::string> ColumnValues(const std::string& csv, const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    rows.push_back(std::move(cells));
  }
  std::vector<std::string> values;
  if (rows.empty()) return values;
  auto column = std::find(rows[0].begin(), rows[0].end(), name);
  if (column == rows[0].end()) return values;
  const size_t at = size_t(column - rows[0].begin());
  for (size_t r = 1; r < rows.size(); ++r) values.push_back(at < rows[r].size() ? rows[r][at] : "");
  return values;
}

// The sorted "instance_id" column of a Parquet file, read by hyparquet in a Node process.
std::vector<std::string> ParquetInstanceIDs(const fs::path& file) {
  const fs::path hyparquet =
      fs::path(OT_DEPS_DIR) / "npm" / "parquet-reader" / "node_modules" / "hyparquet" / "src" / "node.js";
  EXPECT_TRUE(fs::exists(hyparquet)) << "hyparquet is not installed; run scripts/setup";
  const std::string script = "import {parquetReadObjects, asyncBufferFromFile} from '" + hyparquet.string() +
                             "'; const rows = await parquetReadObjects({file: await asyncBufferFromFile('" +
                             file.string() + "')}); console.log(JSON.stringify(rows.map(r => r.instance_id)));";
  const std::string out = Output(std::string(OT_NODE) + " --input-type=module -e \"" + script + "\" 2>&1");
  json ids = json::parse(out, nullptr, false);
  EXPECT_TRUE(ids.is_array()) << out;
  std::vector<std::string> sorted = ids.is_array() ? ids.get<std::vector<std::string>>() : std::vector<std::string>{};
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// The checkpoint archives anywhere under the data folder.
int CheckpointsUnder(const fs::path& data) {
  int zips = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (it->path().parent_path().filename() == "checkpoints" && it->path().extension() == ".zip") ++zips;
  }
  return zips;
}

class EndToEndTest : public ProgramTest {
 protected:
  // Starts the program; `examples` installs the shipped examples into its lab. Its temporary
  // folder is one of the test's own, so what it leaves there shows. A later launch opens the
  // same database and data folder again.
  void Launch(bool examples) {
    if (env_.empty()) {
      env_ = Env();
      if (examples) env_["OT_DESKTOP_EXAMPLES"] = OT_DESKTOP_EXAMPLES_DIR;
      env_["TMPDIR"] = temporary_.path().string();
    }
    program_.emplace(env_);
    ASSERT_TRUE(program_->ReadUntilOut("{\"ready\":true}\n")) << program_->out << program_->err;
    const int port = program_->Port();
    ASSERT_GT(port, 0) << program_->err;
    api_ = "http://127.0.0.1:" + std::to_string(port) + "/api";
    token_ = ReadWhole(dir_.path() / "admin-token");
    ASSERT_FALSE(token_.empty());
  }

  // Sends one request line and waits for the reply with its id.
  json Ask(const std::string& operation, json members = json::object()) {
    const std::string id = "r" + std::to_string(++requests_);
    members["id"] = id;
    members["operation"] = operation;
    program_->Send(members.dump() + "\n");
    std::optional<json> reply;
    program_->ReadUntil(
        [&] {
          for (json& line : LinesOf(program_->out)) {
            if (line.is_object() && line.contains("id") && line["id"] == id) {
              reply = std::move(line);
              return true;
            }
          }
          return false;
        },
        120s);
    if (!reply) {
      ADD_FAILURE() << "no reply to " << members.dump() << "\n" << program_->err;
      return json();
    }
    return *reply;
  }
  // The result of a request that must succeed.
  json Result(const std::string& operation, json members = json::object()) {
    const std::string line = members.dump();
    json reply = Ask(operation, std::move(members));
    EXPECT_FALSE(reply.contains("error")) << operation << " " << line << " answered " << reply.dump();
    return reply.value("result", json());
  }

  static json On(const std::string& scenario, const std::string& experiment = "") {
    return {{"identity", {{"scenarioId", scenario}, {"experimentId", experiment}}}};
  }

  // Waits for a "change" event line of `type` about `experiment`, written after the first `from`
  // bytes of the output.
  bool HeardChange(const std::string& type, const std::string& experiment, size_t from = 0) {
    return program_->ReadUntil(
        [&] {
          for (const json& line : LinesOf(program_->out.substr(from))) {
            if (!line.contains("event")) continue;
            const json& event = line["event"];
            if (event.value("kind", "") != "change" || !event.contains("result")) continue;
            const json& sse = event["result"];
            if (sse.value("type", "") == type && sse.value("experiment_id", "") == experiment) return true;
          }
          return false;
        },
        120s);
  }

  // curl on the listener: the body and the status; `as_operator` sends the operator's token.
  struct Answer {
    std::string body;
    std::string status;
  };
  Answer Get(const std::string& path, bool as_operator = true, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-s", "-w", "\n%{http_code}"};
    if (as_operator) args.insert(args.end(), {"-H", "Authorization: Bearer " + token_});
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(api_ + path);
    http::testcurl::Result r = http::testcurl::Run(args);
    EXPECT_EQ(r.exit, 0) << path;
    const size_t cut = r.out.rfind('\n');
    if (cut == std::string::npos) return {r.out, ""};
    return {r.out.substr(0, cut), r.out.substr(cut + 1)};
  }

  // The listing that `as_operator` gives, each scenario as "lab/workbench/scenario" and its id.
  std::map<std::string, std::string> Listed(bool as_operator) {
    Answer listed = Get("/scenarios", as_operator);
    EXPECT_EQ(listed.status, "200") << listed.body;
    std::map<std::string, std::string> ids;
    json rows = json::parse(listed.body, nullptr, false);
    if (!rows.is_array()) return ids;
    for (const json& row : rows) {
      if (!row.contains("scenario")) continue;
      const json& s = row["scenario"];
      ids[row.value("lab_slug", "") + "/" + row.value("workbench_slug", "") + "/" + s.value("slug", "")] =
          s.value("id", "");
    }
    return ids;
  }

  // Polls "run.status" until the run no longer runs.
  json Settled(const std::string& scenario, const std::string& experiment) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    json state;
    while (std::chrono::steady_clock::now() < deadline) {
      state = Result("run.status", On(scenario, experiment));
      if (state.value("state", "") != "running") return state;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the run did not end: " << state.dump();
    return state;
  }

  // The base names in the program's temporary folder.
  std::vector<std::string> LeftInTemporaryFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A download reply's file, decoded; its name and content type go to `name` and `type`.
  std::string Downloaded(const json& download, std::string* name, std::string* type) {
    *name = download.value("filename", "");
    *type = download.value("contentType", "");
    std::optional<std::string> bytes = text::Base64Decode(download.value("data", ""));
    EXPECT_TRUE(bytes.has_value()) << "the download's data is no Base64";
    return bytes.value_or("");
  }

  ot::testing::ScratchDir temporary_{"ot-e2e-tmp"};
  std::map<std::string, std::string> env_;
  std::optional<Program> program_;
  std::string api_;
  std::string token_;
  int requests_ = 0;
};

TEST_F(EndToEndTest, RunsAShippedScenarioAndBrowsesItOverBothRoads) {
  Launch(true);
  // The examples' rows appear as the lab's boot syncs its folders: wait until both are listed.
  std::map<std::string, std::string> listed;
  const auto synced_by = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    listed = Listed(true);
    const bool both = listed.contains("local/published/ping-pong") && listed.contains("local/published/scent-trails");
    if (both || std::chrono::steady_clock::now() >= synced_by) break;
    std::this_thread::sleep_for(50ms);
  }
  const std::string scenario = listed["local/published/ping-pong"];
  ASSERT_EQ(scenario.size(), 36u);

  // The installed example is previewed once in the background: its run settles first.
  std::string previewed;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    json current = Result("run.current", On(scenario));
    if (current.is_object() && current["state"].value("state", "") == "completed") {
      previewed = current["identity"].value("experimentId", "");
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(previewed.size(), 36u);

  const size_t before = program_->out.rfind('\n') + 1;
  json accepted = Result("run.start", On(scenario));
  EXPECT_EQ(accepted.value("status", ""), "accepted") << accepted.dump();
  ASSERT_TRUE(accepted.contains("identity"));
  EXPECT_EQ(accepted["identity"].value("scenarioId", ""), scenario);
  const std::string experiment = accepted["identity"].value("experimentId", "");
  EXPECT_EQ(experiment, previewed) << "a re-run keeps its experiment";

  EXPECT_TRUE(HeardChange("run-started", experiment, before)) << program_->out;
  EXPECT_TRUE(HeardChange("run-complete", experiment, before)) << program_->out;
  json state = Settled(scenario, experiment);
  EXPECT_EQ(state.dump(), R"({"counts":{"Club":40,"Player":40},"state":"completed","turn":10})");

  json rows = Result("query", [&] {
    json q = On(scenario, experiment);
    q["sql"] = "SELECT count(*) AS n FROM club";
    return q;
  }());
  EXPECT_EQ(rows.dump(), R"({"columns":["n"],"rows":[[40]]})");

  // The same experiment over REST, as the operator.
  const std::string e = "/scenarios/local/published/ping-pong/experiment";
  json record = json::parse(Get(e).body, nullptr, false);
  EXPECT_EQ(record.value("id", ""), experiment) << record.dump();
  EXPECT_EQ(record.value("status", ""), "ready");
  EXPECT_EQ(record["entity_counts"].dump(), R"({"Club":40,"Player":40})");

  json clubs = json::parse(Get(e + "/Club").body, nullptr, false);
  EXPECT_EQ(clubs.value("total", 0), 40) << clubs.dump().substr(0, 500);
  ASSERT_TRUE(clubs["instances"].is_array());
  EXPECT_EQ(clubs["instances"].size(), 40u);
  std::vector<std::string> club_ids;
  for (const json& club : clubs["instances"]) club_ids.push_back(club.value("ID", ""));

  json events = json::parse(Get(e + "/events").body, nullptr, false);
  ASSERT_TRUE(events["events"].is_array()) << events.dump().substr(0, 500);
  std::set<std::string> actions;
  for (const json& event : events["events"]) actions.insert(event.value("action_type", ""));
  EXPECT_TRUE(actions.contains("entity_created")) << events.dump().substr(0, 500);

  // The REST downloads: the database zipped, and an entity type's rows as a zipped CSV whose
  // rows are the instances the page shows.
  ot::testing::ScratchDir scratch;
  Answer database = Get(e + "/db", true, {"-o", (scratch / "db.zip").string()});
  EXPECT_EQ(database.status, "200");
  EXPECT_EQ(Unzip({"-Z1", (scratch / "db.zip").string()}), "ping-pong.duckdb\n");
  Answer csv = Get(e + "/Club/export?format=csv", true, {"-o", (scratch / "club.zip").string()});
  EXPECT_EQ(csv.status, "200");
  EXPECT_EQ(Unzip({"-Z1", (scratch / "club.zip").string()}), "Club.csv\n");
  std::vector<std::string> csv_ids =
      ColumnValues(Unzip({"-p", (scratch / "club.zip").string(), "Club.csv"}), "instance_id");
  std::sort(club_ids.begin(), club_ids.end());
  std::sort(csv_ids.begin(), csv_ids.end());
  EXPECT_EQ(csv_ids, club_ids) << Unzip({"-p", (scratch / "club.zip").string(), "Club.csv"}).substr(0, 300);

  // Without the operator's token the listener serves an anonymous visitor, who sees the
  // published examples read-only.
  std::map<std::string, std::string> anonymous = Listed(false);
  EXPECT_EQ(anonymous, listed);
  EXPECT_THAT(Get("/scenarios", false).body, Not(HasSubstr("\"read-write\"")));

  // A re-run that ends well is checkpointed by the laboratory before the exit.
  program_->CloseInput();
  EXPECT_EQ(program_->Wait(), 0) << program_->err;
  EXPECT_GE(CheckpointsUnder(dir_.path()), 1);
}

// A scenario folder from outside the lab: opened (and so copied in), run once, its data paged,
// queried and downloaded in the three formats, each download opened by a reader of its own.
TEST_F(EndToEndTest, OpensAnOutsideFolderRunsItAndTakesItsDataAway) {
  Launch(false);
  ot::testing::ScratchDir outside("ot-e2e-outside");
  const fs::path folder = outside / "depot-rounds";
  fs::copy(fs::path(OT_TESTDATA_DIR) / "depot-rounds", folder, fs::copy_options::recursive);

  json opened = Result("source.open", {{"path", folder.string()}});
  const std::string scenario = opened["identity"].value("scenarioId", "");
  ASSERT_EQ(scenario.size(), 36u) << opened.dump();
  EXPECT_EQ(opened["identity"].value("experimentId", "x"), "");

  const size_t before = program_->out.rfind('\n') + 1;
  json accepted = Result("run.start", On(scenario));
  ASSERT_EQ(accepted.value("status", ""), "accepted") << accepted.dump();
  EXPECT_EQ(accepted["identity"].value("scenarioId", ""), scenario);
  const std::string experiment = accepted["identity"].value("experimentId", "");
  ASSERT_EQ(experiment.size(), 36u) << accepted.dump();
  EXPECT_TRUE(HeardChange("run-started", experiment, before)) << program_->out;
  EXPECT_TRUE(HeardChange("run-complete", experiment, before)) << program_->out;
  json state = Settled(scenario, experiment);
  EXPECT_EQ(state.dump(), R"({"counts":{"Delivery Truck":4},"state":"completed","turn":6})");

  auto with = [&](json members) {
    json request = On(scenario, experiment);
    request.update(members);
    return request;
  };
  json trucks = Result("dataset.instances", with({{"machine", "delivery_truck"}}));
  EXPECT_EQ(trucks.value("type", ""), "Delivery Truck") << trucks.dump();
  EXPECT_EQ(trucks.value("total", 0), 4);
  ASSERT_TRUE(trucks["instances"].is_array());
  std::vector<std::string> truck_ids;
  for (const json& truck : trucks["instances"]) truck_ids.push_back(truck.value("ID", ""));
  std::sort(truck_ids.begin(), truck_ids.end());
  ASSERT_EQ(truck_ids.size(), 4u) << trucks.dump();

  json first_events = Result("dataset.events", with({{"limit", 3}}));
  ASSERT_TRUE(first_events["events"].is_array()) << first_events.dump().substr(0, 500);
  EXPECT_EQ(first_events["events"].size(), 3u);
  EXPECT_EQ(first_events.value("limit", 0), 3);
  const int events_total = first_events.value("total", 0);
  EXPECT_GT(events_total, 3);
  json next_events = Result("dataset.events", with({{"from", 3}, {"limit", 3}}));
  EXPECT_EQ(next_events.value("from", 0), 3);
  EXPECT_EQ(next_events.value("total", 0), events_total);
  EXPECT_NE(next_events["events"].dump(), first_events["events"].dump()) << "the second page repeats the first";

  // The tables and their row counts as "query" sees them.
  json tables = Result(
      "query",
      with({{"sql", "SELECT table_name FROM information_schema.tables WHERE table_schema = 'main' ORDER BY 1"}}));
  std::map<std::string, int64_t> counts;
  for (const json& row : tables["rows"]) {
    const std::string table = row[0];
    json n = Result("query", with({{"sql", "SELECT count(*) FROM \"" + table + "\""}}));
    counts[table] = n["rows"][0][0].get<int64_t>();
  }
  ASSERT_FALSE(counts.empty()) << tables.dump();

  std::string name, type;
  ot::testing::ScratchDir files("ot-e2e-files");
  std::string csv_zip = Downloaded(
      Result("dataset.download.entity", with({{"machine", "delivery-truck"}, {"format", "csv"}})), &name, &type);
  EXPECT_EQ(name, "Delivery Truck.csv.zip");
  EXPECT_EQ(type, "application/zip");
  const fs::path csv_path = files.Write(name, csv_zip);
  EXPECT_EQ(Unzip({"-Z1", csv_path.string()}), "Delivery Truck.csv\n");
  std::vector<std::string> csv_ids =
      ColumnValues(Unzip({"-p", csv_path.string(), "Delivery Truck.csv"}), "instance_id");
  std::sort(csv_ids.begin(), csv_ids.end());
  EXPECT_EQ(csv_ids, truck_ids);

  std::string parquet = Downloaded(
      Result("dataset.download.entity", with({{"machine", "Delivery Truck"}, {"format", "parquet"}})), &name, &type);
  EXPECT_EQ(name, "Delivery Truck.parquet");
  EXPECT_EQ(type, "application/vnd.apache.parquet");
  const fs::path parquet_path = files.Write(name, parquet);
  EXPECT_EQ(ParquetInstanceIDs(parquet_path), truck_ids);

  std::string database = Downloaded(Result("dataset.download", On(scenario)), &name, &type);
  EXPECT_EQ(name, "depot-rounds.duckdb");
  EXPECT_EQ(type, "application/octet-stream");
  const fs::path database_path = files.Write(name, database);
  const std::string read_tables = Output(std::string(OT_NODE) + " '" + OT_DUCKDB_READER + "' '" + OT_DEPS_DIR + "' '" +
                                         database_path.string() + "' 2>&1");
  json tables_read = json::parse(read_tables, nullptr, false);
  ASSERT_TRUE(tables_read.is_object()) << read_tables;
  using Counts = std::map<std::string, int64_t>;
  EXPECT_EQ(tables_read.get<Counts>(), counts);

  // The same experiment over REST, at the path the listing gives the opened scenario.
  std::string slugs;
  for (const auto& [path, id] : Listed(true)) {
    if (id == scenario) slugs = path;
  }
  ASSERT_FALSE(slugs.empty()) << "the opened scenario is not listed";
  const std::string e = "/scenarios/" + slugs + "/experiment";
  EXPECT_EQ(json::parse(Get(e).body, nullptr, false).value("id", ""), experiment);
  json rest_trucks = json::parse(Get(e + "/Delivery%20Truck").body, nullptr, false);
  EXPECT_EQ(rest_trucks.value("total", 0), 4) << rest_trucks.dump().substr(0, 300);
  EXPECT_EQ(rest_trucks["instances"].dump(), trucks["instances"].dump());
  json rest_events = json::parse(Get(e + "/events?_limit=3").body, nullptr, false);
  EXPECT_EQ(rest_events["events"].dump(), first_events["events"].dump());
  Answer rest_db = Get(e + "/db", true, {"-o", (files / "rest-db.zip").string()});
  EXPECT_EQ(rest_db.status, "200");
  Output("cd '" + files.path().string() + "' && unzip -qq rest-db.zip -d rest-db");
  const std::string rest_tables = Output(std::string(OT_NODE) + " '" + OT_DUCKDB_READER + "' '" + OT_DEPS_DIR + "' '" +
                                         (files / "rest-db" / "depot-rounds.duckdb").string() + "' 2>&1");
  json rest_tables_read = json::parse(rest_tables, nullptr, false);
  ASSERT_TRUE(rest_tables_read.is_object()) << rest_tables;
  EXPECT_EQ(rest_tables_read.get<Counts>(), counts);
  Answer rest_csv = Get(e + "/Delivery%20Truck/export?format=csv", true, {"-o", (files / "rest-trucks.zip").string()});
  EXPECT_EQ(rest_csv.status, "200");
  EXPECT_EQ(Unzip({"-Z1", (files / "rest-trucks.zip").string()}), "Delivery Truck.csv\n");
  std::vector<std::string> rest_ids =
      ColumnValues(Unzip({"-p", (files / "rest-trucks.zip").string(), "Delivery Truck.csv"}), "instance_id");
  std::sort(rest_ids.begin(), rest_ids.end());
  EXPECT_EQ(rest_ids, truck_ids);

  Answer rest_parquet =
      Get(e + "/Delivery%20Truck/export?format=parquet", true, {"-o", (files / "rest-trucks.parquet").string()});
  EXPECT_EQ(rest_parquet.status, "200");
  EXPECT_EQ(ParquetInstanceIDs(files / "rest-trucks.parquet"), truck_ids);

  // Without the token a visitor is the anonymous principal, to whom the lab's public "dev"
  // workbench, where an opened folder lands, is open: it lists and reads the scenario too.
  std::map<std::string, std::string> anonymous = Listed(false);
  EXPECT_EQ(anonymous, (std::map<std::string, std::string>{{slugs, scenario}}));
  EXPECT_EQ(Get(e + "/Delivery%20Truck", false).body, Get(e + "/Delivery%20Truck").body);

  // Nothing of the downloads' staging stays behind.
  for (const std::string& left : LeftInTemporaryFolder()) {
    EXPECT_FALSE(left.starts_with("ot-download-") || left.starts_with("ot-db-")) << left;
  }

  // Only the first run's checkpoint, whole before the exit.
  program_->CloseInput();
  EXPECT_EQ(program_->Wait(), 0) << program_->err;
  EXPECT_EQ(CheckpointsUnder(dir_.path()), 1);

  // The next launch restores the experiment from that checkpoint with the same data.
  Launch(false);
  json again = Result(
      "query", with({{"sql", "SELECT count(*) AS n FROM information_schema.tables WHERE table_schema = 'main'"}}));
  EXPECT_EQ(again["rows"][0][0].get<int64_t>(), int64_t(counts.size()));
  EXPECT_EQ(Result("dataset.instances", with({{"machine", "Delivery Truck"}}))["instances"].dump(),
            trucks["instances"].dump());
  // Describing the experiment needs its engine run, which comes back from the checkpoint with
  // the turn and counts it ended with.
  EXPECT_EQ(Result("experiment.openapi", On(scenario, experiment)).value("openapi", ""), "3.0.3");
  EXPECT_EQ(Settled(scenario, experiment).dump(), state.dump());
  program_->CloseInput();
  EXPECT_EQ(program_->Wait(), 0) << program_->err;
  EXPECT_EQ(CheckpointsUnder(dir_.path()), 1);
}

}  // namespace
}  // namespace ot::desktop
