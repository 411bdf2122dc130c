// The experiment routes over curl against a real loopback listener: the real registry on the
// data layer's PostgreSQL fixture, real runs into DuckDB datasets, and the downloads read back by
// independent readers (hyparquet for Parquet, unzip and a plain CSV parse for CSV).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/http/listener.h"
#include "base/http/mux.h"
#include "base/http/testcurl.h"
#include "endpoints/api/apicore/core.h"
#include "endpoints/api/experiment/handlers.h"
#include "manage/laboratory/registry/registry_fixture_test.h"
#include "platform/auth/tokens.h"

namespace ot::experimentapi {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Small enough to predict: by default 20 cows swap between two states, each state has exactly one
// event, and no action touches weight. Tests can thus expect weight 400 at any turn, one available
// event per cow, and graze to work from idle only.
constexpr std::string_view kHerd = R"(type: ostrel_scenario
name: herd
run_seed: 11
scheduling: {clock: tick, work: frame}
state_machines:
  Cow:
    init_state: idle
    spawn: {seed: 20}
    fields:
      counters: [{name: weight, init: 400}]
    states:
      idle:
        events:
          - name: graze
            actions: [{type: transition, state: grazing}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
      grazing:
        events:
          - name: rest
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";

// A curl answer cut into its parts. A status of 0 means curl gave no usable header block, for
// instance because it could not connect.
struct Answer {
  int status = 0;
  std::string headers;
  std::string body;
  // With exceptions off, a body that is not JSON parses to a discarded value, so a bad answer
  // shows up as a failed check.
  json Json() const { return json::parse(body, nullptr, false); }
  std::string Error() const {
    json j = Json();
    // Yields an empty text unless the body is an object with a string under error, so a check of
    // the text fails plainly instead of throwing.
    return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
  }
};

// Serves the experiment routes as a client meets them: registry, Core, Handlers, mux and a
// listening socket, with herd's scenario file on disk. Call sends one curl request; E builds paths
// of herd's experiment. A run goes on after its 202, so tests wait with WaitReady before they rely
// on a turn.
class ExperimentRoutesTest : public registry::RegistryTest {
 protected:
  void SetUp() override {
    registry::RegistryTest::SetUp();
    // The fixture's registry with real DuckDB datasets behind its experiments.
    auto made = registry::Registry::New(root, set, ostrel::NativeDataset(), secrets);
    ASSERT_TRUE(made.ok()) << made.error().message();
    reg = *made;
    // The lookup runs when the registry asks, so env is read under env_mu; an unset name gives
    // nullopt, which differs from an empty value.
    reg->SetEnvLookup([this](std::string_view name) -> std::optional<std::string> {
      std::lock_guard lock(env_mu);
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    reg->SetLogger(&logger);
    reg->SetUserStore(set.Users);
    ASSERT_TRUE(reg->Start(ctx).ok());
    World();
    // A fatal assertion inside World returns only from World, so SetUp has to ask before it goes
    // on.
    if (HasFatalFailure()) return;
    fs::create_directories(fs::path(root) / "open" / "dev" / "herd");
    // The file lies at root/lab/workbench/slug/slug.yaml. The temporary stream closes at the end
    // of the statement, so the text is written out before a request can read it.
    std::ofstream(fs::path(root) / "open" / "dev" / "herd" / "herd.yaml") << kHerd;
    // A folder of its own for downloads in progress, so StagingFolders counts nothing but what
    // these handlers leave behind.
    staging = (scratch.path() / "tmp").string();
    fs::create_directories(staging);
    core =
        std::make_unique<apicore::Core>(apicore::AdaptRegistry(reg), "test-experiments", apicore::Origins{}, &logger);
    // A ping every 300 ms lets the stream test see one without a long wait.
    handlers = std::make_unique<Handlers>(*core, Options{.ping = 300ms, .temp_root = staging});
    ASSERT_TRUE(
        handlers->RegisterRoutes([&](std::string_view p, http::Handler h) { return mux.Handle(p, std::move(h)); })
            .ok());
    auto port_or = listener.Bind("127.0.0.1", 0);
    ASSERT_TRUE(port_or.ok());
    port = *port_or;
    // Patterns are registered without /api, so the prefix is stripped before the mux sees the
    // path; Core's middleware runs outside both.
    ASSERT_TRUE(listener
                    .Serve(core->Middleware(http::StripPrefix(
                        "/api", [this](http::ResponseWriter& w, const http::Request& r) { mux.ServeHTTP(w, r); })))
                    .ok());
  }
  void TearDown() override {
    // Requests must end before what they use goes away: the routes in mux point into handlers, and
    // handlers was built on core. The base fixture is torn down last for the same reason.
    listener.Stop(std::chrono::milliseconds(2000));
    handlers.reset();
    core.reset();
    registry::RegistryTest::TearDown();
  }

  std::string URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/api" + std::string(path);
  }

  // One request as curl sends it; `body` nullopt sends none, an empty `token` none.
  Answer Call(std::string method, std::string_view path, std::optional<std::string> body = std::nullopt,
              std::string_view token = registry::kOperatorToken) {
    // -i puts the response headers in front of the body, which the split below relies on; -s keeps
    // the progress meter quiet.
    std::vector<std::string> args = {"-s", "-i", "-X", method, URL(path)};
    if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + std::string(token)});
    if (body) {
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", *body});
    } else if (method == "POST") {
      args.insert(args.end(), {"--data-binary", ""});  // no body: Content-Length 0
    }
    http::testcurl::Result got = http::testcurl::Run(args);
    Answer a;
    // The first blank line ends the headers. If there is none, substr takes all the output as
    // headers and the body stays empty.
    size_t split = got.out.find("\r\n\r\n");
    a.headers = got.out.substr(0, split);
    a.body = split == std::string::npos ? "" : got.out.substr(split + 4);
    // In "HTTP/1.1 201 Created" the code fills characters 9 to 11. The length check keeps stoi
    // from an empty text when curl printed nothing, leaving status 0.
    if (a.headers.size() > 12) a.status = std::stoi(a.headers.substr(9, 3));
    return a;
  }

  // The default experiment seeded and run for `turns`, ready again.
  json SeededAndRun(int turns) {
    Answer created = Call("POST", E(), "{}");
    EXPECT_THAT(created.status, ::testing::AnyOf(200, 201)) << created.body;
    Answer ran = Call("POST", E("/run"), json{{"turns", turns}}.dump());
    EXPECT_EQ(ran.status, 202) << ran.body;
    return WaitReady();
  }
  json WaitReady() {
    // Up to 200 tries 50 ms apart, so about 10 seconds plus the requests themselves. After that
    // the failure is recorded and a null value returned; the test itself goes on.
    for (int i = 0; i < 200; ++i) {
      Answer got = Call("GET", E());
      json j = got.Json();
      if (got.status == 200 && j.value("status", "") == "ready") return j;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the experiment did not become ready";
    return {};
  }

  static std::string E(std::string_view rest = "") { return "/scenarios/open/dev/herd/experiment" + std::string(rest); }

  // An API token of a user of the given tier.
  std::string Token(std::string_view uid, std::string_view email, std::string_view tier) {
    auto made = auth::CreateToken(ctx, set.Tokens.get(), uid, email, tier, "test");
    EXPECT_TRUE(made.ok()) << made.error().message();
    // An empty text stands for a failed creation. Call would send no token for it and so act as an
    // anonymous caller, so a test about rights has to check for it first.
    return made.value_or("");
  }

  // A scenario file deployed as `slug` in the workbench.
  std::string Deploy(const models::Workbench& wb, std::string_view lab, std::string_view slug, std::string_view yaml) {
    // A scenario is set up in two halves: the record made by the fixture's Scenario and the file
    // under the registry's root. The returned path has no /api, as URL adds that.
    Scenario(wb, slug);
    const fs::path dir = fs::path(root) / lab / wb.Slug.String() / slug;
    fs::create_directories(dir);
    std::ofstream(dir / (std::string(slug) + ".yaml")) << yaml;
    return "/scenarios/" + std::string(lab) + "/" + wb.Slug.String() + "/" + std::string(slug) + "/experiment";
  }

  // The experiment at `path` polled until ready.
  json WaitReadyAt(const std::string& path, std::string_view token = registry::kOperatorToken) {
    for (int i = 0; i < 200; ++i) {
      Answer got = Call("GET", path, std::nullopt, token);
      json j = got.Json();
      if (got.status == 200 && j.value("status", "") == "ready") return j;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the experiment at " << path << " did not become ready";
    return {};
  }

  // The live experiment of herd as the operator sees it.
  LabExperimentPtr LiveHerdExperiment() {
    // Goes through the registry instead of HTTP, so a test can reach the experiment object behind
    // the routes.
    models::Actor actor =
        Build(admin, access::FriendlyExperiment{.Scenario = {.LabSlug = *models::ParseSlug("open"),
                                                             .WorkbenchSlug = *models::ParseSlug("dev"),
                                                             .ScenarioSlug = *models::ParseSlug("herd")}});
    auto objects = reg->NewLabObjects(ctx, actor);
    EXPECT_TRUE(objects.ok()) << objects.error().message();
    return objects.ok() ? objects->Experiment : nullptr;
  }

  // Counts entries by the prefix ot-download-. Zero after an answer shows that a download's
  // temporary folder is gone once the client has its bytes.
  int StagingFolders() const {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(staging))
      n += entry.path().filename().string().starts_with("ot-download-");
    return n;
  }

  std::string staging;
  std::unique_ptr<apicore::Core> core;
  std::unique_ptr<Handlers> handlers;
  http::Mux mux;
  http::Listener listener;
  int port = 0;
};

TEST_F(ExperimentRoutesTest, CreateRunBrowseDownloadPersistAndLoad) {
  Answer first = Call("POST", E(), "{}");
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string id = first.Json()["id"];
  Answer again = Call("POST", E(), "{}");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.Json()["id"], id);
  // A writer asking for a count of its own gets a new experiment, so the status is 201 and the id
  // changes.
  Answer other = Call("POST", E(), R"({"seed_count":5})");
  ASSERT_EQ(other.status, 201) << other.body;
  const std::string other_id = other.Json()["id"];
  EXPECT_NE(other_id, id);
  Answer negative = Call("POST", E(), R"({"seed_count":-5})");  // 0: whatever exists is kept
  EXPECT_EQ(negative.status, 200) << negative.body;
  EXPECT_EQ(negative.Json()["id"], other_id);

  Answer ran = Call("POST", E("/run"), R"({"turns":10})");
  ASSERT_EQ(ran.status, 202) << ran.body;
  json info = WaitReady();
  EXPECT_EQ(info["current_turn"], 10);

  Answer types = Call("GET", E("/entities"));
  ASSERT_EQ(types.status, 200) << types.body;
  // Five cows, from seed_count 5, and not the 20 of the scenario file. json compares objects by
  // content, so the order of members does not matter.
  EXPECT_EQ(types.Json()["entities"], json::parse(R"([{"name":"Cow","count":5}])"));
  EXPECT_TRUE(types.Json()["entities"].is_array()) << types.body;
  EXPECT_FALSE(types.Json().contains("instances")) << types.body;

  // The lower-case type must resolve to Cow. The two states together cover all cows, so total
  // stays 5 while the page holds just 2: total counts matches, not rows sent.
  Answer page = Call("GET", E("/cow?_limit=2&_state=idle,grazing"));
  ASSERT_EQ(page.status, 200) << page.body;
  json p = page.Json();
  EXPECT_EQ(p["type"], "Cow");
  EXPECT_EQ(p["limit"], 2);
  EXPECT_EQ(p["total"], 5);
  ASSERT_EQ(p["instances"].size(), 2u);
  ASSERT_TRUE(p["instances"][0]["ID"].is_string()) << p.dump();
  const std::string entity = p["instances"][0]["ID"];

  Answer one = Call("GET", E("/Cow/" + entity));
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.Json()["weight"], 400);
  Answer actions = Call("GET", E("/Cow/" + entity + "/actions"));
  ASSERT_EQ(actions.status, 200) << actions.body;
  EXPECT_EQ(actions.Json()["type"], "Cow");
  EXPECT_EQ(actions.Json()["id"], entity);
  EXPECT_EQ(actions.Json()["available_events"].size(), 1u);

  Answer newest = Call("GET", E("/events?_order=newest&_limit=3"));
  ASSERT_EQ(newest.status, 200) << newest.body;
  json events = newest.Json();
  ASSERT_EQ(events["events"].size(), 3u);
  EXPECT_GT(events["total"].get<int64_t>(), 3);
  EXPECT_FALSE(events.contains("no_event_log"));

  // The event log as CSV: one Deflate entry named after the download, rows as the page has them.
  Answer csv = Call("GET", E("/events/export?format=csv&_order=newest"));
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_THAT(csv.headers, HasSubstr("Content-Type: application/zip"));
  EXPECT_THAT(csv.headers, HasSubstr("filename=\"events.csv.zip\""));
  const std::string zip = (scratch.path() / "events.csv.zip").string();
  std::ofstream(zip, std::ios::binary) << csv.body;
  http::testcurl::Result listed = {};
  {
    // unzip -Z1 prints the entry names and unzip -p the content, whose lines wc counts. With a
    // total of 40 the output is "events.csv" and then 41: one line per event plus the column
    // header.
    std::string cmd = "unzip -Z1 " + zip + " && unzip -p " + zip + " events.csv | wc -l";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    char buf[256];
    while (pipe && fgets(buf, sizeof buf, pipe)) listed.out += buf;
    if (pipe) pclose(pipe);
  }
  EXPECT_EQ(listed.out, "events.csv\n" + std::to_string(events["total"].get<int64_t>() + 1) + "\n");
  EXPECT_EQ(StagingFolders(), 0);

  Answer persisted = Call("POST", E("/persist"));
  ASSERT_EQ(persisted.status, 201) << persisted.headers << persisted.body;
  json saved = persisted.Json();
  EXPECT_EQ(saved["turn"], 10);
  EXPECT_FALSE(saved["checkpoint_id"].get<std::string>().empty());
  EXPECT_FALSE(saved["location"].get<std::string>().empty());

  // Move past the checkpoint first: 10 + 3 = 13, so the return to 10 can only come from the load.
  ASSERT_EQ(Call("POST", E("/run"), R"({"turns":3})").status, 202);
  EXPECT_EQ(WaitReady()["current_turn"], 13);
  Answer loaded = Call("POST", E("/load"), json{{"checkpoint", saved["checkpoint_id"]}}.dump());
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(loaded.Json()["current_turn"], 10);
}

// What one request answers: the status and the start of the error text (empty: not checked).
struct Refusal {
  std::string name;
  std::string method;
  std::string path;
  std::optional<std::string> body;
  int status;
  std::string error;
};

// Sends one bad request per row and checks the status and the start of the error. Rows share one
// experiment, so a request that was wrongly accepted could disturb the rows after it.
TEST_F(ExperimentRoutesTest, RefusesBadInputWithClearErrors) {
  SeededAndRun(2);
  // Only the prefix is pinned; what follows comes from the decoder.
  const std::string kDecode = "decoding request body: ";
  // Some rows fix an order of checks: _from=abc on an unknown scenario answers 400, so the query
  // is parsed before the scenario is looked up, and turns -1 with a target is a conflict of the
  // two, not a bad count. Others sit on a limit: 9223372036854775808 is one more than an int64
  // holds. Checkpoint ids that look like paths, such as ../x or a/b, get the same not-found answer
  // as plain x.
  const std::vector<Refusal> cases = {
      {"turns_and_target", "POST", E("/run"), R"({"turns":10,"target":{"type":"Cow","id":"1"}})", 400,
       "turns and target are mutually exclusive"},
      {"negative_turns_and_target", "POST", E("/run"), R"({"turns":-1,"target":{"type":"Cow","id":"1"}})", 400,
       "turns and target are mutually exclusive"},
      {"empty_run", "POST", E("/run"), "{}", 400, "field \"turns\" must be > 0, or supply a target"},
      {"no_run_body", "POST", E("/run"), std::nullopt, 400, "field \"turns\" must be > 0, or supply a target"},
      {"target_without_event", "POST", E("/run"), R"({"target":{"type":"Cow","id":"1"}})", 400,
       "field \"event\" is required"},
      {"fractional_turns", "POST", E("/run"), R"({"turns":1.5})", 400, kDecode},
      {"huge_turns", "POST", E("/run"), R"({"turns":1e300})", 400, kDecode},
      {"seed_beyond_int64", "POST", E(), R"({"seed_count":9223372036854775808})", 400, kDecode},
      {"persist_array", "POST", E("/persist"), "[]", 400, kDecode},
      {"load_without_id", "POST", E("/load"), "{}", 400, "field \"checkpoint\" is required"},
      {"load_missing", "POST", E("/load"), R"({"checkpoint":"x"})", 404, "checkpoint x: checkpoint not found"},
      {"load_parent", "POST", E("/load"), R"({"checkpoint":"../x"})", 404, "checkpoint ../x: checkpoint not found"},
      {"load_dotdot", "POST", E("/load"), R"({"checkpoint":".."})", 404, "checkpoint ..: checkpoint not found"},
      {"load_dot", "POST", E("/load"), R"({"checkpoint":"."})", 404, "checkpoint .: checkpoint not found"},
      {"load_slash", "POST", E("/load"), R"({"checkpoint":"a/b"})", 404, "checkpoint a/b: checkpoint not found"},
      {"load_backslash", "POST", E("/load"), R"({"checkpoint":"a\\b"})", 404, "checkpoint a\\b: checkpoint not found"},
      {"load_nul", "POST", E("/load"), R"({"checkpoint":"a\u0000b"})", 404, "checkpoint a"},
      {"unknown_event", "POST", E("/Cow/1/request"), R"({"event":"fly"})", 400, ""},
      {"request_without_event", "POST", E("/Cow/1/request"), "{}", 400, "field \"event\" is required"},
      {"from_not_a_number", "GET", E("/Cow?_from=abc"), std::nullopt, 400, "invalid \"_from\" parameter: "},
      {"from_before_the_scenario", "GET", "/scenarios/open/dev/nothing/experiment/Cow?_from=abc", std::nullopt, 400,
       "invalid \"_from\" parameter: "},
      {"huge_limit", "GET", E("/Cow?_limit=99999999999999999999"), std::nullopt, 400, "invalid \"_limit\" parameter: "},
      {"exclude_yes", "GET", E("/Cow?exclude_system_columns=yes"), std::nullopt, 400,
       "invalid exclude_system_columns: "},
      {"operator_suffix", "GET", E("/Cow?weight.between=1"), std::nullopt, 400, "invalid instance filter: field "},
      {"two_dots", "GET", E("/Cow?a.b.gte=1"), std::nullopt, 400, "invalid instance filter: field \"a\""},
      {"unknown_field", "GET", E("/Cow?colour=red"), std::nullopt, 400, "invalid instance filter"},
      {"quoted_field", "GET", E("/Cow?a%22%3B%25_%00=1"), std::nullopt, 400, "invalid instance filter"},
      {"unknown_type", "GET", E("/Horse"), std::nullopt, 404, "entity not found"},
      {"export_as_type", "GET", E("/export"), std::nullopt, 404, "entity not found"},
      {"misspelt_event_filter", "GET", E("/events?entity=Cow"), std::nullopt, 400,
       "invalid instance filter: unknown event filter \"entity\""},
      {"latest", "GET", E("/events?_order=latest"), std::nullopt, 400,
       "invalid instance filter: unknown event log order \"latest\" (want \"oldest\" or \"newest\")"},
      {"no_timing", "GET", E("/events?timestamp.gte=2024-01-01"), std::nullopt, 400, "invalid instance filter"},
      {"two_time_bounds", "GET", E("/events?timestamp.gte=2024-01-01&timestamp.lte=2024-02-01"), std::nullopt, 400,
       "invalid instance filter: give one of timestamp, timestamp.gte and timestamp.lte"},
      {"two_time_bounds_export", "GET", E("/events/export?format=csv&timestamp=2024-01-01&timestamp.lte=2024-02-01"),
       std::nullopt, 400, "invalid instance filter: give one of timestamp, timestamp.gte and timestamp.lte"},
      {"entity_export_no_format", "GET", E("/Cow/export"), std::nullopt, 400,
       "invalid or missing export format \"\": want parquet or csv"},
      {"entity_export_jsonl", "GET", E("/Cow/export?format=jsonl"), std::nullopt, 400,
       "invalid or missing export format \"jsonl\": want parquet or csv"},
      {"event_export_capitals", "GET", E("/events/export?format=CSV"), std::nullopt, 400,
       "invalid or missing export format \"CSV\": want parquet, csv, or jsonl"},
      {"exclude_as_export_filter", "GET", E("/Cow/export?format=csv&exclude_system_columns=1"), std::nullopt, 400,
       "invalid instance filter"},
      {"vocabulary_capitals", "GET", E("/vocabulary?format=JSON"), std::nullopt, 400,
       "invalid vocabulary format \"JSON\": want text or json"},
      {"unknown_scenario", "POST", "/scenarios/open/dev/nothing/experiment", "{}", 404, "unknown scenario: nothing"},
      {"upper_case_slug", "GET", "/scenarios/open/dev/Herd/experiment", std::nullopt, 400, "invalid scenario path: "},
      {"unknown_scenario_stream", "GET", "/scenarios/open/dev/nothing/events/stream", std::nullopt, 404,
       "unknown scenario: nothing"},
      {"wrong_method", "DELETE", E("/persist"), std::nullopt, 405, ""},
  };
  for (const Refusal& c : cases) {
    Answer got = Call(c.method, c.path, c.body);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.headers << got.body;
    // Rows with an empty error pin the status alone.
    if (!c.error.empty()) {
      EXPECT_THAT(got.Error(), StartsWith(c.error)) << c.name;
    }
  }
  EXPECT_EQ(StagingFolders(), 0);
}

TEST_F(ExperimentRoutesTest, PagesAreNormalisedAndEmptyListsStayLists) {
  SeededAndRun(1);
  struct Case {
    std::string query;
    int64_t from, limit;
  };
  // No limit and 0 both mean 100, 5000 is cut to 1000, and a start of -3 becomes 0. Such values
  // are adjusted, unlike text that is no number, which is refused with 400.
  for (const Case& c : std::vector<Case>{{"", 0, 100},
                                         {"?_limit=0", 0, 100},
                                         {"?_limit=5000", 0, 1000},
                                         {"?_from=-3", 0, 100},
                                         {"?exclude_system_columns=1&_limit=3", 0, 3}}) {
    Answer got = Call("GET", E("/Cow" + c.query));
    ASSERT_EQ(got.status, 200) << c.query << got.body;
    EXPECT_EQ(got.Json()["from"], c.from) << c.query;
    EXPECT_EQ(got.Json()["limit"], c.limit) << c.query;
  }
  Answer none = Call("GET", E("/Cow?_state=nowhere,%20,,"));
  EXPECT_EQ(none.status, 400) << none.body;  // a state the machine lacks
  // A filter on an unknown event name is valid and matches nothing, in contrast to the unknown
  // state above.
  Answer empty = Call("GET", E("/events?entity_type=Cow&event=no-such-event"));
  ASSERT_EQ(empty.status, 200) << empty.body;
  // The member must be [] and not null, so a client can loop over it without a check.
  EXPECT_EQ(empty.Json()["events"], json::array());
  EXPECT_EQ(empty.Json()["total"], 0);
}

// Reads the Parquet file with a tool that shares no code with the server, so an error made alike
// in writing and reading cannot cancel out.
TEST_F(ExperimentRoutesTest, DownloadsReadBackByIndependentReaders) {
  SeededAndRun(3);
  // An export ignores _from and _limit, so the file must hold all 20 cows and not just one.
  Answer parquet = Call("GET", E("/Cow/export?format=parquet&_from=3&_limit=1"));
  ASSERT_EQ(parquet.status, 200) << parquet.body;
  EXPECT_THAT(parquet.headers, HasSubstr("Content-Type: application/vnd.apache.parquet"));
  EXPECT_THAT(parquet.headers, HasSubstr("filename=\"Cow.parquet\""));
  const std::string file = (scratch.path() / "cows.parquet").string();
  std::ofstream(file, std::ios::binary) << parquet.body;
  const fs::path reader =
      fs::path(OT_DEPS_DIR) / "npm" / "parquet-reader" / "node_modules" / "hyparquet" / "src" / "node.js";
  // Asserted here so that an absent reader stops the test with a hint and not as an odd mismatch
  // of rows.
  ASSERT_TRUE(fs::exists(reader)) << "hyparquet is not installed; run scripts/setup";
  // Number() is needed because a 64-bit column can arrive as BigInt, which JSON.stringify refuses.
  // The script holds single quotes only, since the shell command wraps it in double quotes.
  std::string script = "import {parquetReadObjects, asyncBufferFromFile} from '" + reader.string() +
                       "'; const rows = await parquetReadObjects({file: await asyncBufferFromFile('" + file +
                       "')}); console.log(JSON.stringify(rows.map(r => Number(r.weight))));";
  std::string out;
  {
    std::string cmd = std::string(OT_NODE) + " --input-type=module -e \"" + script + "\" 2>&1";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    char buf[4096];
    while (pipe && fgets(buf, sizeof buf, pipe)) out += buf;
    if (pipe) pclose(pipe);
  }
  // The default page of 100 is large enough for all 20 cows, so this list is the full set to
  // compare with. System columns are left out; weight is not one of them.
  Answer all = Call("GET", E("/Cow?exclude_system_columns=1"));
  ASSERT_EQ(all.status, 200);
  const json listed_rows = all.Json()["instances"];
  std::vector<int64_t> weights;
  for (const json& row : listed_rows) weights.push_back(row["weight"]);
  // Output that is not JSON becomes a discarded value and compares unequal. All weights are 400,
  // so the comparison is about the number of rows and how the column decodes.
  EXPECT_EQ(json::parse(out, nullptr, false), json(weights)) << out;

  Answer jsonl = Call("GET", E("/events/export?format=jsonl"));
  ASSERT_EQ(jsonl.status, 200) << jsonl.body;
  EXPECT_THAT(jsonl.headers, HasSubstr("filename=\"events.jsonl.zip\""));
  EXPECT_EQ(StagingFolders(), 0);
}

TEST_F(ExperimentRoutesTest, StreamsOpenPingAndEndWithTheClient) {
  // -N turns off curl's buffering; without it a frame could sit in curl while ReadUntil waits.
  http::testcurl::Stream stream({"-s", "-N", "-H", "Authorization: Bearer " + std::string(registry::kOperatorToken),
                                 URL("/scenarios/open/dev/herd/events/stream")});
  ASSERT_TRUE(stream.ReadUntil("\n\n")) << stream.Output();
  EXPECT_THAT(stream.Output(),
              StartsWith("data: {\"type\":\"stream-open\",\"scenario_id\":\"" + herd.ID.String() + "\",\"marker\":\""));
  // A line that begins with a colon is a comment in an event stream, so pings keep the connection
  // busy without reaching a client as events. With ping at 300 ms one follows soon.
  ASSERT_TRUE(stream.ReadUntil(": ping\n\n")) << stream.Output();
  stream.Kill();

  // No token here: the workspace stream also opens for an anonymous caller, and its first frame
  // names no scenario.
  http::testcurl::Stream workspace({"-s", "-N", URL("/events/stream")});
  ASSERT_TRUE(workspace.ReadUntil("\n\n")) << workspace.Output();
  // MatchesRegex has to match the whole output, so this checks that nothing precedes or follows
  // the opening frame. The marker is 16 hex digits, a dash and a counter.
  EXPECT_THAT(workspace.Output(),
              ::testing::MatchesRegex("data: \\{\"type\":\"stream-open\",\"marker\":\"[0-9a-f]{16}-[0-9]+\"\\}\n\n"));
  workspace.Kill();
}

TEST_F(ExperimentRoutesTest, RequestedEventReportsTheStep) {
  SeededAndRun(1);
  // The filter picks a cow that can graze now, since that event exists only in idle.
  Answer page = Call("GET", E("/Cow?_state=idle&_limit=1"));
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string cow = page.Json()["instances"][0]["ID"];
  Answer fired = Call("POST", E("/cow/" + cow + "/request"), R"({"event":"graze"})");
  ASSERT_EQ(fired.status, 200) << fired.body;
  json step = fired.Json();
  EXPECT_EQ(step["previous_state"], "idle");
  EXPECT_EQ(step["event_fired"], "graze");
  EXPECT_EQ(step["new_state"], "grazing");
  EXPECT_EQ(step["spawned_entities"], json::array());
  EXPECT_EQ(step["outcome"], "fired");
  EXPECT_EQ(step["fields"]["weight"], 400);

  // The same cow now grazes, so asking again through /run must conflict. The answer names where
  // graze is possible, idle, and what grazing offers instead, rest.
  Answer wrong = Call("POST", E("/run"), json{{"target", {{"type", "Cow"}, {"id", cow}}}, {"event", "graze"}}.dump());
  EXPECT_EQ(wrong.status, 409) << wrong.body;
  EXPECT_EQ(wrong.Json()["available_in_states"], json::parse(R"(["idle"])")) << wrong.body;
  EXPECT_EQ(wrong.Json()["current_state_events"], json::parse(R"(["rest"])")) << wrong.body;
  Answer unknown = Call("POST", E("/Cow/Cow-99999999/request"), R"({"event":"graze"})");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
}

// One name differs from the literal segment entities only in its capital; the other has a space
// and letters outside ASCII, which paths and headers must encode. Both machines do no more than
// swap two states.
constexpr std::string_view kCafe = R"(type: ostrel_scenario
name: cafe
run_seed: 3
scheduling: {clock: tick, work: frame}
state_machines:
  Entities:
    init_state: a
    spawn: {seed: 2}
    states:
      a:
        events:
          - name: go
            actions: [{type: transition, state: b}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
      b:
        events:
          - name: back
            actions: [{type: transition, state: a}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
  Crème Brûlée:
    init_state: a
    spawn: {seed: 3}
    states:
      a:
        events:
          - name: go
            actions: [{type: transition, state: b}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
      b:
        events:
          - name: back
            actions: [{type: transition, state: a}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";

TEST_F(ExperimentRoutesTest, NamesFromAuthorsMakeCleanHeadersAndRoutes) {
  models::Scenario cafe = Scenario(open_dev, "cafe");
  fs::create_directories(fs::path(root) / "open" / "dev" / "cafe");
  std::ofstream(fs::path(root) / "open" / "dev" / "cafe" / "cafe.yaml") << kCafe;
  const std::string C = "/scenarios/open/dev/cafe/experiment";
  Answer created = Call("POST", C, "{}");
  ASSERT_EQ(created.status, 201) << created.body;

  // The literal route wins: the types, whatever a machine is called.
  Answer types = Call("GET", C + "/entities");
  ASSERT_EQ(types.status, 200) << types.body;
  EXPECT_TRUE(types.Json()["entities"].is_array()) << types.body;
  EXPECT_FALSE(types.Json().contains("instances")) << types.body;
  Answer entities = Call("GET", C + "/Entities");
  ASSERT_EQ(entities.status, 200) << entities.body;
  EXPECT_EQ(entities.Json()["type"], "Entities");
  // Decodes to crème-brûlée: lower case and a hyphen for the space still find the machine, and the
  // answer has its real name.
  Answer creme = Call("GET", C + "/cr%C3%A8me-br%C3%BBl%C3%A9e");
  ASSERT_EQ(creme.status, 200) << creme.body;
  EXPECT_EQ(creme.Json()["type"], "Crème Brûlée");

  // A non-ASCII machine name: one header with an ASCII fallback and the name itself.
  Answer csv = Call("GET", C + "/Cr%C3%A8me%20Br%C3%BBl%C3%A9e/export?format=csv");
  ASSERT_EQ(csv.status, 200) << csv.body;
  // The filename* form carries UTF-8 bytes in percent notation: è is C3 A8, û is C3 BB, é is C3
  // A9, and a space is 20.
  EXPECT_THAT(csv.headers, HasSubstr("filename*=UTF-8''Cr%C3%A8me%20Br%C3%BBl%C3%A9e.csv.zip"));

  struct NameCase {
    std::string name;
    std::string format;
    std::string want;  // a part of the one Content-Disposition line
  };
  // A name is lower-cased and its space becomes an underscore, so Coffee Shop gives coffee_shop.
  // The last name holds a quote and a line break; only the start of its header is pinned, and the
  // two checks after that matter more for it.
  for (const NameCase& c : std::vector<NameCase>{
           {"Coffee Shop", "", "filename=\"coffee_shop-vocabulary.txt\""},
           {"Coffee Shop", "json", "filename=\"coffee_shop-vocabulary.json\""},
           {"Café Shop", "", "filename*=UTF-8''caf%C3%A9_shop-vocabulary.txt"},
           {"Evil\"\r\nSet-Cookie: x=1", "", "attachment; filename=\""},
       }) {
    // Written to the table directly, so the name reaches the header code without passing through a
    // route that might reject it.
    auto renamed = db_->Exec(ctx, "UPDATE scenarios SET name = $2 WHERE id = $1", {cafe.ID.String(), c.name});
    ASSERT_TRUE(renamed.ok()) << renamed.error().message();
    Answer got = Call("GET", C + "/vocabulary" + (c.format.empty() ? "" : "?format=" + c.format));
    ASSERT_EQ(got.status, 200) << c.name << got.body;
    size_t headers = 0, at = 0;
    while ((at = got.headers.find("Content-Disposition:", at)) != std::string::npos) ++headers, ++at;
    EXPECT_EQ(headers, 1u) << c.name;
    EXPECT_THAT(got.headers, HasSubstr(c.want)) << c.name;
    // A line break taken over from the name would end the header and begin another one.
    EXPECT_THAT(got.headers, ::testing::Not(HasSubstr("Set-Cookie"))) << c.name;
    if (c.format == "json") {
      EXPECT_THAT(got.body, StartsWith("{\"phrases\":["));
    }
  }
}

// Hidden changes are published before visible ones. Once the last visible frame has arrived, a
// forwarded hidden one would already be in the output, so its absence can be checked without a
// timed wait.
TEST_F(ExperimentRoutesTest, WorkspaceStreamForwardsOnlyWhatTheCallerMaySee) {
  // An anonymous caller: it reads the public lab "open", not the private "acme" or its scenarios.
  http::testcurl::Stream stream({"-s", "-N", URL("/events/stream")});
  ASSERT_TRUE(stream.ReadUntil("\n\n")) << stream.Output();
  // "data: " is 6 characters long, so the JSON runs from there to the first line feed.
  json opening = json::parse(stream.Output().substr(6, stream.Output().find('\n') - 6), nullptr, false);
  ASSERT_TRUE(opening.is_object()) << stream.Output();
  const std::string marker = opening["marker"];
  // A marker such as 0123456789abcdef-7 splits into the boot part and the counter 7, from which
  // the expected later markers are worked out.
  const std::string boot = marker.substr(0, marker.find('-'));
  const int64_t start = std::stoll(marker.substr(marker.find('-') + 1));

  apicore::Broker& broker = core->broker();
  broker.PublishChange(
      models::ScenarioChanged{.Lab = acme.ID, .Scenario = flock.ID, .Aspect = models::ScenarioAspectName});
  // Reported to the open lab, but about a scenario of another lab: the scenario decides.
  broker.PublishChange(
      models::ScenarioChanged{.Lab = open.ID, .Scenario = flock.ID, .Aspect = models::ScenarioAspectName});
  broker.PublishChange(
      models::ScenarioChanged{.Lab = open.ID, .Scenario = herd.ID, .Aspect = models::ScenarioAspectName});
  broker.PublishChange(
      models::ScenarioChanged{.Lab = open.ID, .Scenario = herd.ID, .Aspect = models::ScenarioAspectConfig});
  // Frames forwarded to this caller are numbered without gaps: from 7, the two herd changes carry
  // 8 and 9, so the hidden changes use up no number. The closing quote in the text keeps 9 from
  // matching the start of a longer number.
  ASSERT_TRUE(stream.ReadUntil(boot + "-" + std::to_string(start + 2) + "\"")) << stream.Output();
  stream.Kill();
  const std::string& out = stream.Output();
  EXPECT_THAT(out, ::testing::Not(HasSubstr(flock.ID.String())));
  EXPECT_THAT(out, HasSubstr("\"marker\":\"" + boot + "-" + std::to_string(start + 1) + "\""));
  size_t frames = 0, at = 0;
  while ((at = out.find("data: ", at)) != std::string::npos) ++frames, ++at;
  EXPECT_EQ(frames, 3u) << out;
}

// A client that leaves after the opening frame: every later write fails.
class LeavingClient : public http::ResponseWriter {
 public:
  http::Header& Headers() override { return headers_; }
  void WriteHeader(int) override {}
  Status Write(std::string_view) override {
    // The first write is the opening frame; from the second on the client counts as gone.
    if (++writes_ > 1) return Error::From(http::ErrClientGone);
    return {};
  }
  bool CanFlush() override { return true; }
  Status Flush() override { return {}; }
  Status SetWriteDeadline(std::optional<std::chrono::steady_clock::time_point>) override { return {}; }
  // Atomic, as the streaming thread counts and the test thread reads.
  std::atomic<int> writes_{0};

 private:
  http::Header headers_;
};

TEST_F(ExperimentRoutesTest, AStreamEndsWithinOneTickOfItsClientLeaving) {
  // A second Handlers on the same core, with a 50 ms ping so that a tick comes quickly. Its own
  // mux is called without a socket, so paths have no /api.
  Handlers quick(*core, Options{.ping = 50ms});
  http::Mux routes;
  ASSERT_TRUE(
      quick.RegisterRoutes([&](std::string_view p, http::Handler h) { return routes.Handle(p, std::move(h)); }).ok());
  http::Handler served =
      core->Middleware([&](http::ResponseWriter& w, const http::Request& r) { routes.ServeHTTP(w, r); });
  for (std::string path : {"/events/stream", "/scenarios/open/dev/herd/events/stream"}) {
    LeavingClient client;
    std::promise<void> ended;
    std::thread streaming([&] {
      served(client, http::NewRequest("GET", path));
      ended.set_value();
    });
    // 2 seconds is 40 ticks of 50 ms: ample on a slow machine, yet still a bound on how long the
    // handler may take to return.
    EXPECT_EQ(ended.get_future().wait_for(2s), std::future_status::ready) << path;
    streaming.join();
    EXPECT_EQ(client.writes_.load(), 2) << path;  // the opening frame, then the first ping failed
  }
}

// Signed-in users outside the public lab's domain read its experiments but change nothing: the
// changing routes refuse them as the caller's rights (403), never as a server fault, and
// creation hands them the experiment that is there. (Anonymous callers, and unknown tokens,
// may write in a public lab's dev workbench.)
TEST_F(ExperimentRoutesTest, ReadersSeeTheExperimentButCannotChangeIt) {
  // The operator prepares the state, including a real checkpoint and a real cow below. With valid
  // input in each request, a 403 can only come from the caller's rights.
  SeededAndRun(2);
  Answer persisted = Call("POST", E("/persist"));
  ASSERT_EQ(persisted.status, 201) << persisted.body;
  const std::string checkpoint = persisted.Json()["checkpoint_id"];
  const json before = Call("GET", E()).Json();
  const std::string cow = Call("GET", E("/Cow?_limit=1")).Json()["instances"][0]["ID"];

  User("u-zed");
  User("u-pro");
  const std::string outsider = Token("u-zed", "zed@elsewhere.org", "free");
  const std::string pro_outsider = Token("u-pro", "pro@elsewhere.org", "pro");
  ASSERT_FALSE(outsider.empty());
  // Two tiers, to show that a tier gives no right to write.
  for (const std::string& token : {outsider, pro_outsider}) {
    const std::string who = token == outsider ? "free outsider" : "pro outsider";
    EXPECT_EQ(Call("GET", E(), std::nullopt, token).status, 200) << who;
    const std::vector<Refusal> cases = {
        {"run", "POST", E("/run"), R"({"turns":1})", 403, ""},
        {"run_target", "POST", E("/run"), json{{"target", {{"type", "Cow"}, {"id", cow}}}, {"event", "graze"}}.dump(),
         403, ""},
        {"refresh", "POST", E("/refresh"), std::nullopt, 403, ""},
        {"request", "POST", E("/Cow/" + cow + "/request"), R"({"event":"graze"})", 403, ""},
        {"persist", "POST", E("/persist"), std::nullopt, 403, ""},
        {"load", "POST", E("/load"), json{{"checkpoint", checkpoint}}.dump(), 403, ""},
    };
    for (const Refusal& c : cases) {
      Answer got = Call(c.method, c.path, c.body, token);
      EXPECT_EQ(got.status, c.status) << who << " " << c.name << ": " << got.body;
      EXPECT_THAT(got.Error(), HasSubstr(models::ErrReadOnly.message())) << who << " " << c.name;
    }
    // For a caller without write permission the seed check is skipped, and even a count of its own
    // brings back the existing experiment with 200.
    for (const std::string& body : {std::string("{}"), std::string(R"({"seed_count":3})")}) {
      Answer created = Call("POST", E(), body, token);
      EXPECT_EQ(created.status, 200) << who << " " << body << ": " << created.body;
      EXPECT_EQ(created.Json()["id"], before["id"]) << who << " " << body;
    }
  }
  const json after = Call("GET", E()).Json();
  EXPECT_EQ(after["id"], before["id"]);
  EXPECT_EQ(after["current_turn"], before["current_turn"]);
  EXPECT_EQ(after["seed_count"], before["seed_count"]);
}

// A free-tier writer (in her own workbench) asking for more seed entities than the tier allows keeps the experiment
// and the checkpoints it had.
TEST_F(ExperimentRoutesTest, ASeedAboveTheTierKeepsTheOldExperiment) {
  const std::string ada_token = Token("u-ada", "ada@acme.org", "free");
  const std::string P = Deploy(ada_home, "acme", "pen", kHerd);
  Answer created = Call("POST", P, "{}", ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.Json()["id"];
  ASSERT_EQ(Call("POST", P + "/run", R"({"turns":2})", ada_token).status, 202);
  WaitReadyAt(P, ada_token);
  Answer persisted = Call("POST", P + "/persist", std::nullopt, ada_token);
  ASSERT_EQ(persisted.status, 201) << persisted.body;
  const std::string checkpoint = persisted.Json()["checkpoint_id"];
  const std::string location = persisted.Json()["location"];

  // 600 exceeds 550, so CheckSeedCount fails and SeedExperiment is not reached; had it been, the
  // old experiment would be gone before the refusal.
  Answer refused = Call("POST", P, R"({"seed_count":600})", ada_token);
  EXPECT_EQ(refused.status, 422) << refused.body;
  EXPECT_THAT(refused.Error(), StartsWith("the experiment's seed is larger than your tier allows"));
  EXPECT_THAT(refused.Error(), HasSubstr("limit is 550"));

  Answer kept = Call("GET", P, std::nullopt, ada_token);
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.Json()["id"], id);
  EXPECT_EQ(kept.Json()["current_turn"], 2);
  EXPECT_TRUE(fs::exists(location)) << location;
  // Running and loading show the experiment is still usable and not just listed: the run takes it
  // from turn 2 to 3, and the load back to 2.
  ASSERT_EQ(Call("POST", P + "/run", R"({"turns":1})", ada_token).status, 202);
  WaitReadyAt(P, ada_token);
  Answer loaded = Call("POST", P + "/load", json{{"checkpoint", checkpoint}}.dump(), ada_token);
  EXPECT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(loaded.Json()["id"], id);
  EXPECT_EQ(loaded.Json()["current_turn"], 2);

  // Within the tier the experiment is replaced.
  Answer replaced = Call("POST", P, R"({"seed_count":7})", ada_token);
  EXPECT_EQ(replaced.status, 201) << replaced.body;
  EXPECT_NE(replaced.Json()["id"], id);
}

// A fixed dwell of 50 turns keeps the hens asleep well beyond the 2 turns the test runs, whatever
// state they are in. Each state again has one event.
constexpr std::string_view kHens = R"(type: ostrel_scenario
name: hens
run_seed: 5
scheduling: {clock: tick, work: frame}
state_machines:
  Hen:
    init_state: sitting
    spawn: {seed: 4}
    states:
      sitting:
        events:
          - name: stand
            actions: [{type: transition, state: standing}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 50}
      standing:
        events:
          - name: sit
            actions: [{type: transition, state: sitting}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 50}
)";

// An entity that sleeps until a later turn cannot be asked to act now: the answer says when it
// wakes and which turn was asked for.
TEST_F(ExperimentRoutesTest, AWakeDeferredEntityAnswersItsWakeAndTheTurn) {
  const std::string H = Deploy(open_dev, "open", "hens", kHens);
  ASSERT_EQ(Call("POST", H, "{}").status, 201);
  ASSERT_EQ(Call("POST", H + "/run", R"({"turns":2})").status, 202);
  WaitReadyAt(H);
  Answer page = Call("GET", H + "/Hen?_limit=1");
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string hen = page.Json()["instances"][0]["ID"];
  const std::string state = page.Json()["instances"][0]["current_state"];
  // Asks for the event the hen's present state does have, so the 409 is about her sleep and not
  // about a wrong event.
  const std::string event = state == "sitting" ? "stand" : "sit";
  // Both ways of asking for an event must give the same answer: the request route and /run with a
  // target.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {H + "/Hen/" + hen + "/request", json{{"event", event}}.dump()},
           {H + "/run", json{{"target", {{"type", "Hen"}, {"id", hen}}}, {"event", event}}.dump()}}) {
    Answer deferred = Call("POST", path, body);
    ASSERT_EQ(deferred.status, 409) << path << ": " << deferred.body;
    json j = deferred.Json();
    ASSERT_TRUE(j["wake_time"].is_number_integer()) << deferred.body;
    ASSERT_TRUE(j["turn"].is_number_integer()) << deferred.body;
    EXPECT_GT(j["wake_time"].get<int64_t>(), j["turn"].get<int64_t>()) << deferred.body;
    EXPECT_FALSE(j["error"].get<std::string>().empty());
  }
  // A refused request takes no turn.
  EXPECT_EQ(WaitReadyAt(H)["current_turn"], 2);
}

// Checkpoint operations that cannot succeed leave the experiment as it was: an archive that
// cannot be read back, and a run kept in memory that has nothing to persist into.
TEST_F(ExperimentRoutesTest, CheckpointFailuresLeaveTheExperimentAsItWas) {
  SeededAndRun(3);
  Answer persisted = Call("POST", E("/persist"));
  ASSERT_EQ(persisted.status, 201) << persisted.body;
  const std::string checkpoint = persisted.Json()["checkpoint_id"];
  // Two more turns, to 5, set the live state apart from the checkpoint at 3, so a load that half
  // succeeded would show.
  ASSERT_EQ(Call("POST", E("/run"), R"({"turns":2})").status, 202);
  ASSERT_EQ(WaitReady()["current_turn"], 5);

  // Overwrites the archive in place. The checkpoint is still found by its id, so the failure is an
  // unreadable file (409) and not an unknown checkpoint (404).
  std::ofstream(persisted.Json()["location"].get<std::string>(), std::ios::binary | std::ios::trunc)
      << "not an archive";
  Answer unloadable = Call("POST", E("/load"), json{{"checkpoint", checkpoint}}.dump());
  EXPECT_EQ(unloadable.status, 409) << unloadable.body;
  EXPECT_THAT(unloadable.Error(), StartsWith("this checkpoint cannot be loaded; the experiment is unchanged: "));
  EXPECT_EQ(WaitReady()["current_turn"], 5);

  LabExperimentPtr live = LiveHerdExperiment();
  ASSERT_NE(live, nullptr);
  // The state is set on the live runtime itself, so the route's next persist meets it.
  auto runtime = live->Runtime();
  ASSERT_TRUE(runtime.ok()) << runtime.error().message();
  (*runtime)->MarkReadOnly();
  Answer in_memory = Call("POST", E("/persist"));
  EXPECT_EQ(in_memory.status, 500) << in_memory.body;
  EXPECT_EQ(in_memory.Error(), "experiment is read-only: its run stays in memory and is not persisted");
  EXPECT_EQ(WaitReady()["current_turn"], 5);
}

// Refreshing reseeds the experiment from the scenario as it now is.
TEST_F(ExperimentRoutesTest, RefreshReseedsFromTheScenario) {
  SeededAndRun(2);
  // Refreshing answers 202 and works on in the background; once ready, the turn is back from 2 to
  // 0.
  Answer refreshed = Call("POST", E("/refresh"));
  ASSERT_EQ(refreshed.status, 202) << refreshed.body;
  EXPECT_EQ(WaitReady()["current_turn"], 0);
}

}  // namespace
}  // namespace ot::experimentapi
