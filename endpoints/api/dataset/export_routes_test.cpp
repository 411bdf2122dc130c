// The dataset routes as the REST server serves them: curl against a real loopback listener, the
// real registry on the data layer's PostgreSQL fixture, and datasets written by real runs
// started through the experiment routes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <strings.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http/listener.h"
#include "base/http/mux.h"
#include "base/http/recorder.h"
#include "base/http/testcurl.h"
#include "endpoints/api/apicore/registry.h"
#include "endpoints/api/dataset/handlers.h"
#include "endpoints/api/server.h"
#include "features/animation/experiment_projection.h"
#include "manage/laboratory/registry/registry_fixture_test.h"
#include "manage/procedure/procedure.h"

namespace ot::datasetapi {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A one-machine scenario; `spawn` is the machine's spawn block.
std::string ScenarioText(std::string_view name, std::string_view spawn, std::string_view extra = "") {
  // `spawn` goes inside the braces of a flow mapping, so it is written as "seed: 20". `extra`
  // lands between two top-level keys and has to be whole lines ending in a newline. The text ends
  // inside the state_machines block, so a caller can append further machines indented by two
  // spaces.
  return "type: ostrel_scenario\nname: " + std::string(name) +
         "\nrun_seed: 11\nscheduling: {clock: tick, work: frame}\n" + std::string(extra) +
         "state_machines:\n  Cow:\n    init_state: idle\n    spawn: {" + std::string(spawn) +
         "}\n    fields:\n      counters: [{name: weight, init: 400}]\n    states:\n      idle:\n        events:\n"
         "          - name: graze\n            actions: [{type: transition, state: grazing}]\n"
         "        probabilities: {0: [0.5, 0.5]}\n        dwell: {dist: fixed, value: 1}\n      grazing:\n"
         "        events:\n          - name: rest\n            actions: [{type: transition, state: idle}]\n"
         "        probabilities: {0: [0.5, 0.5]}\n        dwell: {dist: fixed, value: 1}\n";
}

// A status of 0 means no status could be split off curl's output. Json() does not throw on a
// malformed body: it gives a discarded value, for which contains() is false, while value() throws
// on anything but an object.
struct Answer {
  int status = 0;
  std::string body;
  json Json() const { return json::parse(body, nullptr, false); }
  // Gives the "error" string of an error answer, and an empty string when the body is not an
  // object or has no such string.
  std::string Error() const {
    json j = Json();
    return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
  }
};

// Every test gets its own registry, server and listener, since gtest builds the fixture anew for
// each. The server and the test's own calls share `reg`, so a change made through Live() shows in
// the next HTTP answer.
class DatasetServerTest : public registry::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    // A fatal assertion inside World() returns from World() alone, so the failure has to be
    // checked here before the records it was to make are used.
    if (HasFatalFailure()) return;
    // The public lab keeps its experiments in a storage bucket; no signer is configured, so
    // its exports come without links. The private lab has no bucket.
    Force("labs", "bucket = 'open-bucket'", open.ID.String());
    auto made = registry::Registry::New(root, set, ostrel::NativeDataset(), secrets);
    ASSERT_TRUE(made.ok()) << made.error().message();
    reg = *made;
    // The environment is looked up in the fixture's map under its mutex, because server threads
    // may ask while a test is running. A name that is not in the map counts as unset.
    reg->SetEnvLookup([this](std::string_view name) -> std::optional<std::string> {
      std::lock_guard lock(env_mu);
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    reg->SetLogger(&logger);
    reg->SetUserStore(set.Users);
    // The seed of 20 is what the summary test later expects as {"Cow":20}; change both together.
    Put("open/dev/herd/herd.yaml", ScenarioText("herd", "seed: 20"));
    quiet = Scenario(acme_dev, "quiet");
    // This scenario switches its event log off, which the projection test relies on for the
    // no_event_log answer.
    Put("acme/dev/quiet/quiet.yaml", ScenarioText("quiet", "seed: 3", "export: {event_log: false}\n"));
    ASSERT_TRUE(reg->Start(ctx).ok());
    server = std::make_unique<api::Server>(apicore::AdaptRegistry(reg), "test", "test-datasets", &logger);
    // Port 0 lets the system choose a free port, so test processes running side by side do not
    // collide; the base URL is built from the port that Bind returns.
    auto port = listener.Bind("127.0.0.1", 0);
    ASSERT_TRUE(port.ok());
    base = "http://127.0.0.1:" + std::to_string(*port) + "/api";
    // The routes are registered without "/api", while curl asks under it, so the prefix is removed
    // before the server's handler sees the path.
    ASSERT_TRUE(listener.Serve(http::StripPrefix("/api", server->Handler())).ok());
  }
  void TearDown() override {
    // The listener goes first because it calls the server's handler; destroying the server before
    // it would leave requests in flight without their target. The registry's fixture comes down
    // last.
    listener.Stop(std::chrono::milliseconds(2000));
    server.reset();
    RegistryTest::TearDown();
  }

  void Put(const std::string& rel, const std::string& text) {
    const fs::path path = fs::path(root) / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  // One request as curl sends it; `body` nullopt sends none, an empty `token` none.
  Answer Call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
              std::string_view token = registry::kOperatorToken) {
    // The -w text puts the status on a line of its own after the body. A body "[]\n" arrives as
    // "[]\n\n200", and splitting at the last newline gives back "[]\n" and 200, whatever newlines
    // the body holds.
    std::vector<std::string> args = {"-s", "-X", method, "-w", "\n%{http_code}", base + path};
    if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + std::string(token)});
    if (body) {
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", *body});
    } else if (method == "POST") {
      // With -X POST alone curl announces no body length; the explicit empty body makes it send
      // Content-Length: 0.
      args.insert(args.end(), {"--data-binary", ""});
    }
    http::testcurl::Result got = http::testcurl::Run(args);
    Answer a;
    const size_t nl = got.out.rfind('\n');
    // Without a newline there is no status either, so the default answer with status 0 fails the
    // caller's check.
    if (nl == std::string::npos) return a;
    a.status = std::atoi(got.out.c_str() + nl + 1);
    a.body = got.out.substr(0, nl);
    return a;
  }

  // The experiment of the scenario at `s` created and run for `turns`, ready again.
  json Ran(const std::string& s, int turns) {
    Answer created = Call("POST", s + "/experiment", "{}");
    // Both codes pass, so the helper also works for a scenario whose experiment already exists.
    EXPECT_THAT(created.status, ::testing::AnyOf(200, 201)) << created.body;
    Answer ran = Call("POST", s + "/experiment/run", json{{"turns", turns}}.dump());
    EXPECT_EQ(ran.status, 202) << ran.body;
    // The run request answers 202 before the run is finished, so readiness is polled: 200 tries 50
    // ms apart give it at least ten seconds.
    for (int i = 0; i < 200; ++i) {
      Answer got = Call("GET", s + "/experiment");
      if (got.status == 200 && got.Json().value("status", "") == "ready") return got.Json();
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << s << " did not become ready";
    // This is a JSON null. A caller that reads "id" from it as a string stops there with a type
    // error instead of going on with an empty id.
    return {};
  }

  // The live experiment of a scenario as the operator sees it.
  registry::LabExperimentPtr Live(std::string_view lab, std::string_view scenario) {
    // The workbench is fixed to "dev", and the slugs are dereferenced without a check, so pass
    // valid literals only.
    models::Actor actor = Build(admin, access::FriendlyExperiment{.Scenario = {
                                                                      .LabSlug = *models::ParseSlug(lab),
                                                                      .WorkbenchSlug = *models::ParseSlug("dev"),
                                                                      .ScenarioSlug = *models::ParseSlug(scenario),
                                                                  }});
    auto objects = reg->NewLabObjects(ctx, actor);
    EXPECT_TRUE(objects.ok()) << objects.error().message();
    // Kept because Browse wants the actor as well as the experiment.
    live_actor = actor;
    return objects.ok() ? objects->Experiment : nullptr;
  }

  static constexpr const char* kHerd = "/scenarios/open/dev/herd";
  static constexpr const char* kQuiet = "/scenarios/acme/dev/quiet";

  models::Scenario quiet;
  std::unique_ptr<api::Server> server;
  http::Listener listener;
  std::string base;
  models::Actor live_actor;
};

TEST_F(DatasetServerTest, ListsTheDatasetsEachCallerMaySee) {
  // Nothing has run yet: the default experiment of the private lab has no content on disk.
  for (std::string_view token : {registry::kOperatorToken, std::string_view()}) {
    Answer none = Call("GET", "/datasets", std::nullopt, token);
    ASSERT_EQ(none.status, 200) << none.body;
    // No datasets must read as an empty list for both callers, not as null or as an error.
    EXPECT_EQ(none.Json(), json::array()) << token;
  }

  const std::string herd_id = Ran(kHerd, 2)["id"];
  const std::string quiet_id = Ran(kQuiet, 1)["id"];
  Answer all = Call("GET", "/datasets");
  ASSERT_EQ(all.status, 200) << all.body;
  const json rows = all.Json();
  ASSERT_TRUE(rows.is_array()) << all.body;
  std::map<std::string, json> by_slug;
  // Keyed by scenario slug, so the checks below do not depend on the order of the listing.
  for (const json& row : rows) by_slug[row["scenario_slug"]] = row;
  ASSERT_EQ(by_slug.size(), 2u) << all.body;
  const json& herd_row = by_slug["herd"];
  EXPECT_EQ(herd_row["scenario_id"], herd.ID.String());
  EXPECT_EQ(herd_row["lab_slug"], "open");
  EXPECT_EQ(herd_row["workbench_slug"], "dev");
  EXPECT_EQ(herd_row["experiment_id"], herd_id);
  EXPECT_THAT(herd_row["filename"].get<std::string>(), ::testing::EndsWith(".duckdb"));
  // The fraction is optional in the pattern: a file time on a whole second, such as 12:30:05Z,
  // passes as well as 12:30:05.25Z.
  EXPECT_THAT(herd_row["modified"].get<std::string>(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z"));
  EXPECT_EQ(by_slug["quiet"]["experiment_id"], quiet_id);
  EXPECT_EQ(by_slug["quiet"]["lab_slug"], "acme");

  // An anonymous caller reads the public lab only.
  Answer open_only = Call("GET", "/datasets", std::nullopt, "");
  ASSERT_EQ(open_only.status, 200) << open_only.body;
  // The private lab's dataset is left out of the list rather than turning the whole answer into a
  // refusal.
  ASSERT_EQ(open_only.Json().size(), 1u) << open_only.body;
  EXPECT_EQ(open_only.Json()[0]["scenario_slug"], "herd");
}

TEST_F(DatasetServerTest, ExportsEveryTableInTheAskedFormat) {
  Ran(kHerd, 2);
  Ran(kQuiet, 1);
  const std::string herd_dir = Live("open", "herd")->Dir();
  struct Case {
    std::string name;
    std::string scenario;
    std::optional<std::string> body;
    int status;
    std::string format;  // or the error's start
  };
  // A missing body, an empty object and a blank format all fall back to csv, and a name is trimmed
  // and lower-cased first, so " Parquet " answers parquet. The format becomes a folder name in the
  // exported path, which is why "../csv" has to be refused like any other unknown name. For
  // decoding errors only the start is compared, and the empty text of the 404 case matches any
  // message.
  const std::vector<Case> cases = {
      {"no body", kHerd, std::nullopt, 200, "csv"},
      {"empty object", kHerd, "{}", 200, "csv"},
      {"blank format", kHerd, R"({"format":""})", 200, "csv"},
      {"trimmed and folded", kHerd, R"({"format":" Parquet "})", 200, "parquet"},
      {"json lines", kHerd, R"({"format":"jsonl"})", 200, "jsonl"},
      {"no bucket", kQuiet, R"({"format":"CSV"})", 200, "csv"},
      {"unknown", kHerd, R"({"format":"xml"})", 400, "unknown format \"xml\": want csv, parquet or jsonl"},
      {"a path", kHerd, R"({"format":"../csv"})", 400, "unknown format \"../csv\": want csv, parquet or jsonl"},
      {"not a string", kHerd, R"({"format":7})", 400, "decoding request body: "},
      {"not an object", kHerd, "[]", 400, "decoding request body: "},
      {"unknown scenario", "/scenarios/open/dev/nothing", "{}", 404, ""},
  };
  for (const Case& c : cases) {
    Answer got = Call("POST", c.scenario + "/experiment/export", c.body);
    ASSERT_EQ(got.status, c.status) << c.name << ": " << got.body;
    if (c.status != 200) {
      EXPECT_THAT(got.Error(), StartsWith(c.format)) << c.name;
      continue;
    }
    const json j = got.Json();
    EXPECT_EQ(j["format"], c.format) << c.name;
    // Neither a bucket without a signer nor a lab without a bucket yields links, and the key is
    // then absent rather than an empty list.
    EXPECT_FALSE(j.contains("links")) << c.name << ": " << got.body;
    ASSERT_TRUE(j["paths"].is_array() && !j["paths"].empty()) << c.name << ": " << got.body;
    for (const json& path : j["paths"]) {
      const fs::path file = path.get<std::string>();
      EXPECT_EQ(file.parent_path().filename(), c.format) << c.name << " " << file;
      EXPECT_EQ(file.parent_path().parent_path().filename(), "exports") << c.name << " " << file;
      EXPECT_TRUE(fs::is_regular_file(file)) << c.name << " " << file;
      // herd_dir belongs to the herd experiment; the quiet one lives under another lab's folder
      // and is checked for its layout alone.
      if (c.scenario == kHerd) {
        EXPECT_THAT(file.string(), StartsWith(herd_dir)) << c.name;
      }
    }
  }

  // A run kept in memory has no files to export.
  registry::LabExperimentPtr live = Live("open", "herd");
  ASSERT_NE(live, nullptr);
  // This has to stay after the cases above: the runtime is the one the server uses, so once it is
  // marked read-only an export of herd answers 409.
  auto runtime = live->Runtime();
  ASSERT_TRUE(runtime.ok()) << runtime.error().message();
  (*runtime)->MarkReadOnly();
  Answer in_memory = Call("POST", std::string(kHerd) + "/experiment/export", "{}");
  EXPECT_EQ(in_memory.status, 409) << in_memory.body;
  EXPECT_EQ(in_memory.Error(), "experiment is read-only: its run stays in memory and is not persisted");
}

// Exports of one experiment in one format take turns: every answer lists complete files.
TEST_F(DatasetServerTest, ConcurrentExportsOfOneExperimentAnswerCompleteFiles) {
  Ran(kHerd, 5);
  Answer alone = Call("POST", std::string(kHerd) + "/experiment/export", R"({"format":"csv"})");
  ASSERT_EQ(alone.status, 200) << alone.body;
  // The bytes of each file after one undisturbed export, keyed by path, as the reference for the
  // exports that race below.
  std::map<std::string, std::string> want;
  const json paths = alone.Json()["paths"];
  for (const json& path : paths) {
    std::ifstream in(path.get<std::string>(), std::ios::binary);
    want[path] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(want.empty());

  std::vector<std::future<Answer>> racing;
  for (int i = 0; i < 4; ++i) {
    // launch::async forces a thread for each call. The default policy may defer the work until
    // get(), and the exports would then run one after another without ever overlapping.
    racing.push_back(std::async(std::launch::async, [&] {
      return Call("POST", std::string(kHerd) + "/experiment/export", R"({"format":"csv"})");
    }));
  }
  for (auto& f : racing) {
    // An assertion that fails here leaves the test early, yet the remaining futures wait for their
    // threads when destroyed, so no request outlives the fixture it uses.
    Answer got = f.get();
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.Json()["paths"], paths);
  }
  // The files are read again once all four answers are in; equal bytes show that no export left a
  // truncated or mixed file behind.
  for (const auto& [path, bytes] : want) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << path;
  }
}

TEST_F(DatasetServerTest, TheSemanticModelAnswersWithANoteOrItsOverlayError) {
  Ran(kHerd, 1);
  const std::string osi = std::string(kHerd) + "/experiment/osi";
  Answer none = Call("GET", osi);
  ASSERT_EQ(none.status, 200) << none.body;
  json j = none.Json();
  EXPECT_EQ(j["note"], "The scenario has no semantic model yet.");
  EXPECT_EQ(j["metrics"], json::array());
  EXPECT_EQ(j["datasets"], json::array());
  // Expected to be false even though a run has finished.
  EXPECT_EQ(j["dataset_available"], false);
  EXPECT_EQ(j["suggest_enabled"], false);
  EXPECT_FALSE(j.contains("overlay_error")) << none.body;

  // A broken overlay is reported beside a usable answer, by the view and by the regeneration.
  Put("open/dev/herd/osi.yaml", "metrics: [unclosed\n");
  // The bracket in the overlay is not closed, so the file cannot be parsed as YAML. The answer
  // still has status 200, with the parse error in a field of its own.
  Answer broken = Call("GET", osi);
  ASSERT_EQ(broken.status, 200) << broken.body;
  EXPECT_FALSE(broken.Json().value("overlay_error", "").empty()) << broken.body;
  EXPECT_EQ(broken.Json()["metrics"], json::array());
  // A refresh that works beside a broken overlay also answers 200, so a client has to read
  // overlay_error and cannot go by the status.
  Answer refreshed = Call("POST", osi + "/refresh");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_FALSE(refreshed.Json().value("overlay_error", "").empty()) << refreshed.body;
  // After the refresh there is a model: its text is filled and the note about having none is gone,
  // while the overlay error stays because the file is still broken.
  Answer regenerated = Call("GET", osi);
  ASSERT_EQ(regenerated.status, 200) << regenerated.body;
  EXPECT_FALSE(regenerated.Json().value("overlay_error", "").empty()) << regenerated.body;
  EXPECT_FALSE(regenerated.Json().value("yaml", "").empty()) << regenerated.body;
  EXPECT_FALSE(regenerated.Json().contains("note")) << regenerated.body;
}

TEST_F(DatasetServerTest, ProjectionsAnswerWhatTheProjectionAnswersOverTheDataset) {
  Ran(kHerd, 3);
  Ran(kQuiet, 1);
  const std::string herd_projection = std::string(kHerd) + "/experiment/projection";
  const std::string spec = R"({"sql":"SELECT count(*) AS n FROM event_log"})";
  Answer got = Call("POST", herd_projection, spec);
  ASSERT_EQ(got.status, 200) << got.body;
  // The expected answer is made by running the same projection directly on the experiment that the
  // server holds, instead of writing down a count that depends on the run.
  registry::LabExperimentPtr live = Live("open", "herd");
  ASSERT_NE(live, nullptr);
  auto decoded = animation::DecodeProjection(spec);
  ASSERT_TRUE(decoded.ok());
  // Starts as a failure, so if Browse returned without calling the function, the check of `want`
  // below would catch it.
  Result<std::string> want = Fail("no answer");
  ASSERT_TRUE(live->Browse(live_actor,
                           [&](const labexperiment::LabExperiment::Facade& run) -> Status {
                             auto r = animation::ProjectExperiment(*run, *decoded);
                             // The projection's own error travels in `want`, since the function
                             // reports success to Browse either way.
                             want = r.ok() ? animation::EncodeResult(*r) : Result<std::string>(Fail(r.error()));
                             return {};
                           })
                  .ok());
  ASSERT_TRUE(want.ok()) << want.error().message();
  // Both sides are compared as parsed JSON, so spacing and the order of keys do not matter.
  EXPECT_EQ(json::parse(got.body, nullptr, false), json::parse(*want, nullptr, false)) << got.body;
  EXPECT_FALSE(got.Json().contains("no_event_log"));

  // The body limit is 64 KiB: a spec padded to exactly that is read, one byte more is not.
  const std::string padded = spec + std::string(65536 - spec.size(), ' ');
  EXPECT_EQ(Call("POST", herd_projection, padded).status, 200);
  Answer too_large = Call("POST", herd_projection, padded + " ");
  EXPECT_EQ(too_large.status, 400) << too_large.body;

  // A statement that is not a query is reported as a mistake in the spec, with status 400, and not
  // as a server failure.
  Answer invalid = Call("POST", herd_projection, R"({"sql":"DELETE FROM event_log"})");
  EXPECT_EQ(invalid.status, 400) << invalid.body;
  EXPECT_THAT(invalid.Error(), HasSubstr("invalid projection spec")) << invalid.body;
  Answer not_json = Call("POST", herd_projection, "{");
  EXPECT_EQ(not_json.status, 400) << not_json.body;

  // A dataset written without an event log: raw SQL over it says so instead of failing.
  Answer quiet_log = Call("POST", std::string(kQuiet) + "/experiment/projection", spec);
  ASSERT_EQ(quiet_log.status, 200) << quiet_log.body;
  // The same query that counts rows for herd gets a 200 with this flag here, so a client can tell
  // a missing log from an empty one.
  EXPECT_EQ(quiet_log.Json()["no_event_log"], true) << quiet_log.body;
}

TEST_F(DatasetServerTest, TheSummaryCountsEntitiesOnlyWhenThereAreSome) {
  Ran(kHerd, 1);
  Answer counted = Call("GET", std::string(kHerd) + "/experiment/dataset");
  ASSERT_EQ(counted.status, 200) << counted.body;
  // The 20 comes from the "seed: 20" that SetUp writes for this scenario.
  EXPECT_EQ(counted.Json()["entity_counts"], json::parse(R"({"Cow":20})")) << counted.body;
  EXPECT_EQ(counted.Json()["scenario_id"], herd.ID.String());
  EXPECT_EQ(counted.Json()["status"], "ready");

  Scenario(open_dev, "empty");
  // This scenario has no seed, and its experiment is created but not run, so there is nothing to
  // count. The key must then be missing altogether, not be an empty object.
  Put("open/dev/empty/empty.yaml", ScenarioText("empty", "min_active: 1"));
  Answer created = Call("POST", "/scenarios/open/dev/empty/experiment", "{}");
  ASSERT_EQ(created.status, 201) << created.body;
  Answer empty = Call("GET", "/scenarios/open/dev/empty/experiment/dataset");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_FALSE(empty.Json().contains("entity_counts")) << empty.body;
  EXPECT_EQ(empty.Json()["experiment_id"], created.Json()["id"]);
}

// The group's literal last segments win over the experiment group's entity-type routes, with a
// machine whose slug is each of them beside; the machines stay reachable by their names.
TEST_F(DatasetServerTest, LiteralRoutesWinOverEntityTypes) {
  // The loop continues the state_machines block that ScenarioText leaves open. The two-space
  // indent makes each machine a sibling of Cow; another indent would put it inside Cow or break
  // the YAML.
  std::string text = ScenarioText("shadow", "seed: 2");
  for (std::string_view name : {"Dataset", "Osi", "Db", "Export", "Projection"}) {
    text += "  " + std::string(name) + ":\n    init_state: a\n    spawn: {seed: 1}\n    states:\n      a:\n";
    text += "        events:\n          - name: go\n            actions: [{type: transition, state: a}]\n";
    text += "        probabilities: {0: [0.5, 0.5]}\n        dwell: {dist: fixed, value: 1}\n";
  }
  Scenario(open_dev, "shadow");
  Put("open/dev/shadow/shadow.yaml", text);
  const std::string E = "/scenarios/open/dev/shadow/experiment";
  ASSERT_EQ(Call("POST", E, "{}").status, 201);

  Answer summary = Call("GET", E + "/dataset");
  ASSERT_EQ(summary.status, 200) << summary.body;
  // The experiment_id key marks the summary; a page for the Dataset machine would mean that the
  // entity-type route had taken the request.
  EXPECT_TRUE(summary.Json().contains("experiment_id")) << summary.body;
  Answer osi = Call("GET", E + "/osi");
  ASSERT_EQ(osi.status, 200) << osi.body;
  EXPECT_TRUE(osi.Json().contains("metrics")) << osi.body;
  // "-D -" prints the headers and "-o /dev/null" drops the archive, so the output holds header
  // text only and no binary data.
  http::testcurl::Result db =
      http::testcurl::Run({"-s", "-D", "-", "-o", "/dev/null", "-H",
                           "Authorization: Bearer " + std::string(registry::kOperatorToken), base + E + "/db"});
  EXPECT_THAT(db.out, HasSubstr("Content-Type: application/zip")) << db.out;
  Answer document = Call("GET", E + "/openapi.json");
  ASSERT_EQ(document.status, 200) << document.body;
  EXPECT_EQ(document.Json().value("openapi", ""), "3.0.3");
  // The machines stay reachable by their names where no literal route claims the segment.
  Answer osi_page = Call("GET", E + "/Osi");
  ASSERT_EQ(osi_page.status, 200) << osi_page.body;
  EXPECT_EQ(osi_page.Json()["type"], "Osi");
}

// The export lists the links the procedure signed beside the files' paths; a procedure that
// could not sign them still hands over the files (the public lab has a bucket but no signer).
TEST_F(DatasetServerTest, TheExportListsSignedLinksWhenThereAreAny) {
  Ran(kHerd, 1);
  std::chrono::seconds asked_ttl{0};
  // Builds a stand-alone set of procedures whose export runs the real one and then either adds
  // made-up links or passes on the error it got. ListDatasets is left empty, so that route is
  // simply not registered.
  auto exporting = [&](bool sign) {
    return Procedures{.ListDatasets = {},
                      .DownloadDataset = [&, sign](const Context& c, const models::Actor& actor,
                                                   const std::string& format, std::chrono::seconds ttl) {
                        asked_ttl = ttl;
                        procedure::Downloaded done =
                            procedure::DownloadDataset(c, reg, actor, {.Format = format, .TTL = ttl});
                        Exported exported{.Format = done.Dataset.Format, .Dir = done.Dataset.Dir};
                        for (const procedure::DatasetFile& f : done.Dataset.Files) {
                          exported.Files.push_back({.Name = f.Name, .Size = f.Size});
                          if (sign) exported.Links.push_back({f.Name, "https://storage.example/" + f.Name + "?sig=1"});
                        }
                        // With `sign` set the error is dropped, because the real procedure had no
                        // signer and the links were supplied here. Without it the error goes
                        // through unchanged, and the handler must accept it.
                        return std::pair<Exported, std::optional<Error>>{std::move(exported),
                                                                         sign ? std::nullopt : std::move(done.Err)};
                      }};
  };
  for (bool sign : {true, false}) {
    // The group, the mux and the wrapped handler refer to one another, so all of them have to live
    // until the request below has been served.
    Handlers group(server->Core(), exporting(sign));
    http::Mux routes;
    ASSERT_TRUE(group.RegisterRoutes(routes).ok());
    http::Handler served =
        server->Core().Middleware([&](http::ResponseWriter& w, const http::Request& r) { routes.ServeHTTP(w, r); });
    // The request goes straight to the handler and is caught by a recorder, so its path has no
    // "/api" in front.
    http::Request r = http::NewRequest("POST", std::string(kHerd) + "/experiment/export", R"({"format":"csv"})");
    r.Headers.Set("Authorization", "Bearer " + std::string(registry::kOperatorToken));
    r.Headers.Set("Content-Type", "application/json");
    http::Recorder rec;
    served(rec, r);
    ASSERT_EQ(rec.Code(), 200) << rec.Body();
    const json j = json::parse(rec.Body(), nullptr, false);
    ASSERT_FALSE(j["paths"].empty()) << rec.Body();
    // Shows that the handler passes its own link lifetime of 15 minutes on to the procedure.
    EXPECT_EQ(asked_ttl, std::chrono::minutes(15));
    if (!sign) {
      EXPECT_FALSE(j.contains("links")) << rec.Body();
      continue;
    }
    ASSERT_EQ(j["links"].size(), j["paths"].size()) << rec.Body();
    // Links and paths are paired by position: the link at index i must name the file at index i.
    for (size_t i = 0; i < j["links"].size(); ++i) {
      const std::string name = fs::path(j["paths"][i].get<std::string>()).filename().string();
      EXPECT_EQ(j["links"][i], json({{"name", name}, {"url", "https://storage.example/" + name + "?sig=1"}}));
    }
  }
}

// The database file through curl: ranges and conditional requests as HTTP has them, on the real
// listener, and a Range header that leaves JSON answers whole.
TEST_F(DatasetServerTest, TheDatabaseFileAnswersRangesAndConditions) {
  Ran(kHerd, 2);
  struct Got {
    int status = 0;
    std::string headers, body;
    // Finds a header whatever its case. The colon must follow the name directly, so "Content" does
    // not match "Content-Length". The value starts after ": "; for "Content-Length: 42" the name
    // has 14 characters and substr(16) gives "42". A missing header gives an empty string.
    std::string Header(std::string_view name) const {
      std::istringstream lines(headers);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.data(), name.size()) == 0 &&
            line[name.size()] == ':') {
          return line.substr(name.size() + 2);
        }
      }
      return "";
    }
  };
  auto get = [&](const std::string& path, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-s", "-i", "-H",
                                     "Authorization: Bearer " + std::string(registry::kOperatorToken)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(base + path);
    http::testcurl::Result r = http::testcurl::Run(args);
    Got g;
    // With -i the headers come first, so the first blank line ends them even if the file's bytes
    // contain the same sequence later.
    const size_t split = r.out.find("\r\n\r\n");
    g.headers = r.out.substr(0, split);
    g.body = split == std::string::npos ? "" : r.out.substr(split + 4);
    // "HTTP/1.1 " takes nine characters, so the status code starts at offset 9. Shorter output
    // leaves the status at 0.
    if (g.headers.size() > 12) g.status = std::atoi(g.headers.c_str() + 9);
    return g;
  };
  const std::string db = "/datasets/open/dev/herd";
  Got whole = get(db);
  ASSERT_EQ(whole.status, 200) << whole.headers;
  const size_t size = whole.body.size();
  // The ranges below need a file longer than 100 bytes, or they would be clipped and the expected
  // headers would be wrong.
  ASSERT_GT(size, 200u);
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(size));
  EXPECT_THAT(whole.Header("Content-Disposition"), StartsWith("attachment; filename=\"herd.duckdb\""));
  const std::string modified = whole.Header("Last-Modified");
  ASSERT_FALSE(modified.empty()) << whole.headers;

  // Both ends of a byte range are inclusive, so 0-99 is 100 bytes.
  Got head = get(db, {"-r", "0-99"});
  EXPECT_EQ(head.status, 206) << head.headers;
  EXPECT_EQ(head.body, whole.body.substr(0, 100));
  EXPECT_EQ(head.Header("Content-Range"), "bytes 0-99/" + std::to_string(size));
  // Sending back the server's own Last-Modified text has to count as unchanged, so the answer is a
  // 304 without a body.
  Got same = get(db, {"-H", "If-Modified-Since: " + modified});
  EXPECT_EQ(same.status, 304) << same.headers;
  EXPECT_EQ(same.body, "");

  struct RangeCase {
    std::string range;
    int status;
    std::string body;  // what the answer carries (a 416 carries no file bytes)
  };
  const std::string n = std::to_string(size);
  // An end past the file is cut to its last byte, and "-10" means the last ten bytes. For a file
  // of 1000 bytes the last offset is 999, so "1000-" starts past the end and gets a 416. A
  // reversed range, several ranges, malformed text and an unknown unit are ignored, and the whole
  // file comes with a 200.
  for (const RangeCase& c : std::vector<RangeCase>{
           {"bytes=0-999999999", 206, whole.body},
           {"bytes=" + std::to_string(size - 10) + "-", 206, whole.body.substr(size - 10)},
           {"bytes=-10", 206, whole.body.substr(size - 10)},
           {"bytes=" + n + "-", 416, ""},
           {"bytes=9-1", 200, whole.body},
           {"bytes=0-1,5-6", 200, whole.body},
           {"bytes=abc", 200, whole.body},
           {"items=0-1", 200, whole.body},
       }) {
    Got got = get(db, {"-H", "Range: " + c.range});
    EXPECT_EQ(got.status, c.status) << c.range << ": " << got.headers;
    if (c.status == 416) {
      EXPECT_EQ(got.Header("Content-Range"), "bytes */" + n) << c.range;
      continue;
    }
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.body.size())) << c.range;
    EXPECT_EQ(got.body.size(), c.body.size()) << c.range;
    // Compared inside EXPECT_TRUE so that a mismatch does not print a whole binary database into
    // the log.
    EXPECT_TRUE(got.body == c.body) << c.range;
  }

  // JSON answers stay whole whatever Range asks.
  Got summary = get(std::string(kHerd) + "/experiment/dataset", {"-r", "0-3"});
  EXPECT_EQ(summary.status, 200) << summary.headers;
  EXPECT_TRUE(json::parse(summary.body, nullptr, false).contains("experiment_id")) << summary.body;

  // The zipped export holds the database as one entry and opens with unzip.
  Got zipped = get(std::string(kHerd) + "/experiment/db");
  ASSERT_EQ(zipped.status, 200) << zipped.headers;
  EXPECT_EQ(zipped.Header("Content-Type"), "application/zip");
  EXPECT_THAT(zipped.Header("Content-Disposition"), StartsWith("attachment; filename=\"herd.zip\""));
  const fs::path zip = scratch.path() / "herd.zip";
  // The temporary stream is closed at the end of this statement, so the archive is complete on
  // disk before unzip reads it. The check needs unzip on the PATH; exit code 0 means that every
  // entry passed its test.
  std::ofstream(zip, std::ios::binary) << zipped.body;
  EXPECT_EQ(std::system(("unzip -tq '" + zip.string() + "' >/dev/null").c_str()), 0);

  // A run kept in memory has no file to hand out, on either route.
  registry::LabExperimentPtr live = Live("open", "herd");
  ASSERT_NE(live, nullptr);
  auto runtime = live->Runtime();
  ASSERT_TRUE(runtime.ok()) << runtime.error().message();
  (*runtime)->MarkReadOnly();
  // Both routes have to refuse with a full error body although a range was asked for. This block
  // comes last because marking the run read-only would spoil the downloads above.
  for (const std::string& path : {db, std::string(kHerd) + "/experiment/db"}) {
    Got refused = get(path, {"-r", "0-3"});
    EXPECT_EQ(refused.status, 409) << path << ": " << refused.headers;
    EXPECT_THAT(refused.body, HasSubstr("experiment is read-only: its run stays in memory and is not persisted"))
        << path;
  }
}

}  // namespace
}  // namespace ot::datasetapi
