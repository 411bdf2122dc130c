// The experiment group over a real local lab: first runs and re-runs, the checkpoint a first
// run leaves (also when the facade closes right after it), the snapshot, the status, the
// confined query, the vocabulary and the OpenAPI document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "manage/procedure/procedure.h"
#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations_fixture_test.h"

namespace ot::application {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The shipped ping-pong rally under another name, with its text changed by `edit`.
std::string Rally(const std::string& name, const std::function<void(std::string&)>& edit = {}) {
  // A path that cannot be opened gives an empty text rather than an error, and then the scenario's
  // deployment is what fails.
  std::ifstream in(localstore::kExamplesDir + "/ping-pong/ping-pong.yaml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text = std::regex_replace(text, std::regex("name: ping_pong"), "name: " + name);
  // Calling an empty std::function throws, so the default argument has to be tested first. The
  // edit sees the text after the renaming.
  if (edit) edit(text);
  return text;
}

// The fixture's boot, keeping the registry it booted for the test's own deployments.
class KeepingBoot final : public LabBoot {
 public:
  explicit KeepingBoot(std::shared_ptr<lab::SecretsBackend> secrets) : inner_(std::move(secrets)) {}
  Result<OpenedLab> OpenLab(const Context& ctx, const Records& records) override {
    Result<OpenedLab> opened = inner_.OpenLab(ctx, records);
    // The registry is picked up while the opened lab is still in hand, and only on success, since
    // a failed Result has no Lab to ask.
    if (opened.ok()) reg = opened->Lab->Laboratory();
    return opened;
  }
  Result<auth::Principal> Operator(const Context& ctx, Lab& lab) override { return inner_.Operator(ctx, lab); }
  // Null until the first successful OpenLab and replaced by each later one. As a shared owner it
  // keeps the registry object alive even after the application has closed.
  std::shared_ptr<registry::Registry> reg;

 private:
  FixtureBoot inner_;
};

// kKeep leaves <, > and & unescaped, so expected texts can be written as they read. A value that
// cannot be encoded yields a marked text, which then fails the comparison and shows the reason.
std::string Text(const canonjson::Value& v) {
  Result<std::string> text = canonjson::Encode(v, canonjson::HTML::kKeep);
  return text.ok() ? *text : "unencodable: " + text.error().message();
}

// Null covers both a value that is no object and an object without the member. The pointer leads
// into v, so the value has to be held in a variable for as long as the member is used.
const canonjson::Value* Member(const canonjson::Value& v, const std::string& name) {
  const auto* object = std::get_if<canonjson::Value::Object>(&v.V);
  if (object == nullptr) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &it->second;
}

// Empty text stands for a missing member, a member of another type and a member that is really
// empty. A test that needs to tell these apart uses Member.
std::string TextOf(const canonjson::Value& v, const std::string& name) {
  const canonjson::Value* member = Member(v, name);
  const auto* text = member ? std::get_if<std::string>(&member->V) : nullptr;
  return text ? *text : "";
}

// A test opens the facade first, then deploys a scenario through the registry that KeepingBoot
// caught, and from there speaks to the application in operations and JSON payloads. Runs go on in
// the background, so tests wait with HeardEvent or Settled before they look at results.
class ExperimentOperationsTest : public OperationsTest {
 protected:
  // Opens the facade over an empty lab.
  void OpenLab() {
    app = std::make_unique<Application>(&host, keeping);
    // Records carries a bare pointer to the database, so the object is a member and not a local of
    // this function.
    database = std::make_unique<pg::Database>(db_);
    Result<std::string> owner = app->Open(ctx, Records{.Database = database.get(), .Root = root, .Version = "desktop"});
    // ASSERT leaves this function only, not the test that called it; opened stays as it was when
    // the open fails.
    ASSERT_TRUE(owner.ok()) << owner.error().message();
    opened = true;
  }
  // Closes and opens again over the same root and database, so what a test finds afterwards was
  // stored and not just held in memory.
  void Reopen() {
    ASSERT_THAT(app->Close(ctx), testing::IsOk());
    opened = false;
    // The old application is destroyed before OpenLab makes the next. Assigning over it would
    // build the new one while the old still existed.
    app.reset();
    OpenLab();
  }

  // A new scenario of the operator's own workbench; its id. The config file's path goes to
  // `config` when asked for.
  std::string Deploy(const std::string& yaml, std::string* config = nullptr) {
    // The home workbench is resolved for its Actor, in whose name the scenario is saved. Failures
    // are reported with EXPECT and an empty id because ASSERT cannot be used in a function that
    // returns a value.
    Result<Resolved> home = app->Objects(ctx, Target{HomeWorkbench{}});
    EXPECT_TRUE(home.ok()) << home.error().message();
    if (!home.ok()) return "";
    Result<procedure::Saved> saved =
        procedure::SaveScenario(ctx, keeping.reg, home->Actor, procedure::Save{procedure::Draft{.YAML = yaml}});
    EXPECT_TRUE(saved.ok()) << saved.error().message();
    if (!saved.ok()) return "";
    if (config != nullptr) *config = saved->Scenario.ConfigPath().value_or("");
    return saved->Scenario.ID().String();
  }

  // `extra` is pasted in after the identity object and has to bring its own leading comma:
  // ,"limit":7 gives {"identity":{...},"limit":7}. The ids go through %q, which quotes them; extra
  // goes in raw.
  static std::string On(const std::string& scenario, const std::string& experiment = "",
                        const std::string& extra = "") {
    return printfmt::Sprintf(R"({"identity":{"scenarioId":%q,"experimentId":%q}%s})", scenario, experiment, extra);
  }

  // A failed operation is recorded and answered with a null value, so the test runs on. Reading a
  // member of that null with TextOf gives an empty text.
  canonjson::Value Must(std::string_view operation, const std::string& payload) {
    Result<canonjson::Value> r = Run(operation, payload);
    EXPECT_TRUE(r.ok()) << operation << ": " << r.error().message();
    return r.ok() ? *r : canonjson::Value();
  }

  // Waits until an event line holds every text of `parts`.
  bool HeardEvent(const std::vector<std::string>& parts) {
    // A steady clock keeps the 60 seconds true if the system time is set during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each round reads all events from the beginning, so one that arrived before the call counts
      // too.
      for (const std::string& line : host.Events()) {
        // The parts have to meet in a single line: a run-complete of one experiment and the id of
        // another in a different line do not add up to a match.
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Polls "run.status" until the run is no longer running.
  canonjson::Value Settled(const std::string& scenario, const std::string& experiment) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    canonjson::Value state;
    while (std::chrono::steady_clock::now() < deadline) {
      state = Must("run.status", On(scenario, experiment));
      // Any state but running ends the wait, including the empty text of a failed status call, so
      // callers compare the returned state with the one they expect.
      if (TextOf(state, "state") != "running") return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // ADD_FAILURE marks the test failed without leaving the function, and the last state seen is
    // still returned for the message.
    ADD_FAILURE() << "the run did not end";
    return state;
  }

  // The checkpoint archives of the experiment.
  int Checkpoints(const std::string& scenario, const std::string& experiment) {
    // -1 says the experiment could not be looked up, which keeps that apart from an experiment
    // with 0 archives.
    Result<models::ScenarioID> s = models::ParseScenarioID(scenario);
    Result<models::ExperimentID> e = models::ParseExperimentID(experiment);
    if (!s.ok() || !e.ok()) return -1;
    Result<Resolved> live = app->Objects(ctx, Target{ExperimentTarget{*s, *e}});
    if (!live.ok() || live->Objects.Experiment == nullptr) return -1;
    const fs::path dir = fs::path(live->Objects.Experiment->Dir()) / "checkpoints";
    int zips = 0;
    std::error_code ec;
    // The error_code form makes a folder that does not exist an empty range, so the count is 0 and
    // nothing is thrown. The comparison adds 1 for a .zip and 0 for other entries.
    for (const auto& entry : fs::directory_iterator(dir, ec)) zips += entry.path().extension() == ".zip";
    return zips;
  }

  // Built from a member of the base class, which is constructed before the members declared here.
  KeepingBoot keeping{secret_backend};
};

TEST_F(ExperimentOperationsTest, AFirstRunIsAcceptedHeardAndCheckpointedOnce) {
  OpenLab();
  const std::string scenario = Deploy(Rally("quick-rally"));
  // Never run: no snapshot, and the finished open has no stage.
  EXPECT_EQ(Text(Must("run.current", On(scenario))), "null");
  canonjson::Value observed = Must("scenario.observe", On(scenario));
  // The whole text is compared, so a stage or any other member left over from a finished open
  // would fail the test.
  EXPECT_EQ(Text(observed), printfmt::Sprintf(R"({"scenario_id":%q,"type":"stream-open"})", scenario));

  canonjson::Value accepted = Must("run.start", On(scenario));
  EXPECT_EQ(TextOf(accepted, "status"), "accepted");
  const canonjson::Value* identity = Member(accepted, "identity");
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(TextOf(*identity, "scenarioId"), scenario);
  const std::string experiment = TextOf(*identity, "experimentId");
  // A UUID has 36 characters. The check also guards the waits below: an empty id is found in every
  // line and would match the event of some other experiment.
  ASSERT_EQ(experiment.size(), 36u) << Text(accepted);

  EXPECT_TRUE(HeardEvent({"\"run-started\"", experiment}));
  EXPECT_TRUE(HeardEvent({"\"run-complete\"", experiment}));
  canonjson::Value state = Settled(scenario, experiment);
  EXPECT_EQ(TextOf(state, "state"), "completed") << Text(state);
  // The numbers come from the example itself: default_turns is 10, and 40 is the default number of
  // players and of clubs.
  EXPECT_THAT(Text(state), HasSubstr(R"("turn":10)"));
  EXPECT_THAT(Text(state), HasSubstr(R"("counts":{"Club":40,"Player":40})"));

  // The checkpoint is written by a task of the facade after the run; Close waits for it.
  Reopen();
  EXPECT_EQ(Checkpoints(scenario, experiment), 1);
}

TEST_F(ExperimentOperationsTest, ClosingRightAfterTheRunEndsLeavesAWholeCheckpointThatRestores) {
  OpenLab();
  const std::string scenario = Deploy(Rally("quick-rally"));
  canonjson::Value accepted = Must("run.start", On(scenario));
  const std::string experiment = TextOf(*Member(accepted, "identity"), "experimentId");
  // Settled is left out on purpose of order: the event is the earliest sign that the run ended, so
  // Reopen gets as close as it can to a checkpoint still being written.
  ASSERT_TRUE(HeardEvent({"\"run-complete\"", experiment}));
  Reopen();
  EXPECT_EQ(Checkpoints(scenario, experiment), 1);
  canonjson::Value rows = Must("query", On(scenario, experiment, R"(,"sql":"SELECT count(*) AS n FROM club")"));
  // The exact text also shows that a complete result has no truncated member.
  EXPECT_EQ(Text(rows), R"({"columns":["n"],"rows":[[40]]})");
  // Describing the experiment needs its engine run, which comes back from the checkpoint.
  canonjson::Value openapi = Must("experiment.openapi", On(scenario, experiment));
  EXPECT_EQ(TextOf(openapi, "openapi"), "3.0.3");
  // The reopened facade runs nothing, so turn and counts can only come from what was stored.
  canonjson::Value state = Settled(scenario, experiment);
  EXPECT_EQ(Text(state), R"({"counts":{"Club":40,"Player":40},"state":"completed","turn":10})");
}

// The start readies the examples' experiments in the background: run operations asked at once
// find each one made and its run going or done, never half made, and a start that meets that
// run answers with its identity.
TEST_F(ExperimentOperationsTest, RunOperationsRightAfterTheStartFindTheExamplesReadied) {
  OpenApp();
  Result<canonjson::Value> rows = Run("scenario.list");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::vector<std::string> examples;
  for (const canonjson::Value& row : std::get<canonjson::Value::Array>(rows->V)) {
    // The list can hold scenarios from several workbenches; the examples are told by the published
    // kind.
    if (TextOf(row, "workbenchKind") == "published") examples.push_back(TextOf(row, "id"));
  }
  ASSERT_EQ(examples.size(), 2u) << Text(*rows);
  for (const std::string& scenario : examples) {
    SCOPED_TRACE(scenario);
    canonjson::Value current = Must("run.current", On(scenario));
    const canonjson::Value* identity = Member(current, "identity");
    const canonjson::Value* state = Member(current, "state");
    // Both pointers are dereferenced below, so a snapshot without either member has to stop the
    // test here.
    ASSERT_TRUE(identity && state) << Text(current).substr(0, 300);
    const std::string experiment = TextOf(*identity, "experimentId");
    ASSERT_EQ(experiment.size(), 36u);
    // How far the background run has come depends on timing, so both states are right. The same
    // holds for the answer of the start: already-running when it meets that run, accepted when the
    // run is over and a re-run begins.
    EXPECT_THAT(TextOf(*state, "state"), ::testing::AnyOf("running", "completed")) << Text(*state);

    canonjson::Value started = Must("run.start", On(scenario));
    EXPECT_THAT(TextOf(started, "status"), ::testing::AnyOf("accepted", "already-running")) << Text(started);
    const canonjson::Value* named = Member(started, "identity");
    ASSERT_NE(named, nullptr) << Text(started);
    // Whichever answer came, it names the experiment of the snapshot; a start that made a second
    // experiment would fail here.
    EXPECT_EQ(Text(*named), printfmt::Sprintf(R"({"experimentId":%q,"scenarioId":%q})", experiment, scenario));
    // The run is waited out before the next example, so none is left going when the loop ends.
    EXPECT_EQ(TextOf(Settled(scenario, experiment), "state"), "completed");
  }
}

TEST_F(ExperimentOperationsTest, AFirstRunOfAConfigWithAnErrorFailsWithItsIssueAndMakesNothing) {
  OpenLab();
  std::string config;
  // Deployed with a valid text, because the error has to come from the file as it stands when the
  // run starts, not from saving it.
  const std::string scenario = Deploy(Rally("broken-rally"), &config);
  ASSERT_FALSE(config.empty());
  // Edited outside afterwards: one issue in all, a seed that is not a number.
  std::ofstream(config, std::ios::trunc) << Rally("broken-rally", [](std::string& text) {
    // regex_replace changes nothing when the pattern is absent. Should the example's seed change
    // from 11, the config would stay valid and the start would be accepted.
    text = std::regex_replace(text, std::regex("run_seed: 11"), "run_seed: eleven");
  });
  // The stream above is a temporary, closed at the end of its statement, so the whole text is in
  // the file before the start reads it. The refusal is an ordinary answer with status failed,
  // which is why Must can be used.
  canonjson::Value refused = Must("run.start", On(scenario));
  EXPECT_EQ(TextOf(refused, "status"), "failed");
  EXPECT_THAT(TextOf(refused, "error"), StartsWith("config validation failed with 1 issue(s):\n  "));
  EXPECT_THAT(TextOf(refused, "error"), HasSubstr("eleven"));
  const canonjson::Value* diagnostics = Member(refused, "diagnostics");
  ASSERT_NE(diagnostics, nullptr);
  const auto* issues = std::get_if<canonjson::Value::Array>(&diagnostics->V);
  ASSERT_NE(issues, nullptr);
  // The count is asserted before the first issue is read, as indexing an empty array is undefined.
  ASSERT_EQ(issues->size(), 1u) << Text(*diagnostics);
  EXPECT_THAT(TextOf((*issues)[0], "message"), HasSubstr("eleven"));
  // A refused start names nothing, not even the scenario the request was about.
  EXPECT_EQ(Text(*Member(refused, "identity")), R"({"experimentId":"","scenarioId":""})");
  EXPECT_EQ(Text(Must("run.current", On(scenario))), "null") << "no experiment was made";
}

TEST_F(ExperimentOperationsTest, ASecondStartMeetsTheRunningOneAndAReRunKeepsTheExperiment) {
  OpenLab();
  // Long enough that the second start meets the first still running.
  const auto longer = [](std::string& text) {
    // 400 turns for 10, and 200 rows for each default of 40: about 200 times the work of the
    // unedited rally. Both patterns have to match the example's text for the run to last.
    text = std::regex_replace(text, std::regex("default_turns: 10"), "default_turns: 400");
    text = std::regex_replace(text, std::regex("default: 40,"), "default: 200,");
  };
  std::string config;
  const std::string scenario = Deploy(Rally("long-rally", longer), &config);
  canonjson::Value first = Must("run.start", On(scenario));
  ASSERT_EQ(TextOf(first, "status"), "accepted") << Text(first);
  const std::string experiment = TextOf(*Member(first, "identity"), "experimentId");
  canonjson::Value second = Must("run.start", On(scenario));
  // It names the experiment the run goes on.
  EXPECT_EQ(Text(second),
            printfmt::Sprintf(R"({"identity":{"experimentId":%q,"scenarioId":%q},"status":"already-running"})",
                              experiment, scenario));
  // The run has to end before the next start, which would otherwise be answered with
  // already-running.
  EXPECT_EQ(TextOf(Settled(scenario, experiment), "state"), "completed");

  // A re-run resets the experiment to the scenario's current config and runs it again.
  canonjson::Value rerun = Must("run.start", On(scenario));
  EXPECT_EQ(TextOf(rerun, "status"), "accepted") << Text(rerun);
  // The id is the same as before, so links to the experiment outlive a re-run.
  EXPECT_EQ(TextOf(*Member(rerun, "identity"), "experimentId"), experiment);
  EXPECT_EQ(TextOf(Settled(scenario, experiment), "state"), "completed");

  // A current config with an error refuses the re-run, and the experiment stays as it was.
  std::ofstream(config, std::ios::trunc) << Rally("long-rally", [&](std::string& text) {
    // The lengthening is repeated so that the seed is the one difference from the deployed config.
    longer(text);
    text = std::regex_replace(text, std::regex("run_seed: 11"), "run_seed: eleven");
  });
  canonjson::Value refused = Must("run.start", On(scenario));
  EXPECT_EQ(TextOf(refused, "status"), "failed");
  EXPECT_THAT(TextOf(refused, "error"), HasSubstr("config validation failed with "));
  EXPECT_NE(Member(refused, "diagnostics"), nullptr);
  EXPECT_EQ(Text(*Member(refused, "identity")), R"({"experimentId":"","scenarioId":""})");
  canonjson::Value kept = Must("run.current", On(scenario));
  // The refusal came before any reset: the experiment is still there under its id, with the state
  // of its last finished run.
  EXPECT_EQ(TextOf(*Member(kept, "identity"), "experimentId"), experiment);
  EXPECT_EQ(TextOf(*Member(kept, "state"), "state"), "completed");
}

TEST_F(ExperimentOperationsTest, TheSnapshotShowsTheFrozenSourceSettingsAndState) {
  OpenLab();
  const std::string scenario = Deploy(Rally("quick-rally"));
  canonjson::Value accepted = Must("run.start", On(scenario));
  const std::string experiment = TextOf(*Member(accepted, "identity"), "experimentId");
  // The returned state is not needed; the wait makes sure the snapshot below is taken of a
  // finished run.
  Settled(scenario, experiment);

  canonjson::Value snapshot = Must("run.current", On(scenario));
  EXPECT_EQ(Text(*Member(snapshot, "identity")),
            printfmt::Sprintf(R"({"experimentId":%q,"scenarioId":%q})", experiment, scenario));
  EXPECT_THAT(TextOf(snapshot, "source"), HasSubstr("name: quick-rally"));
  EXPECT_EQ(TextOf(*Member(snapshot, "model"), "name"), "quick-rally");
  // seedCount and turns repeat the example's 40 and 10, and tables maps each model name to the
  // table a query has to use, such as Club to club.
  EXPECT_EQ(Text(*Member(snapshot, "settings")),
            R"({"seedCount":40,"tables":{"Club":"club","Player":"player"},"turns":10})");
  EXPECT_EQ(TextOf(*Member(snapshot, "state"), "state"), "completed");
  // RFC 3339 without a trailing zero in the fraction.
  EXPECT_TRUE(std::regex_match(TextOf(snapshot, "createdAt"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d))")))
      << TextOf(snapshot, "createdAt");
}

TEST_F(ExperimentOperationsTest, TheExperimentsReadsNeedTheExperimentAndAnswerTheirOwnForms) {
  OpenLab();
  std::string config;
  const std::string scenario = Deploy(Rally("quick-rally"), &config);
  // The payload names the scenario alone. ExperimentOperation leaves all four unanswered when
  // there is no experiment, so one message covers them.
  for (const char* operation : {"run.status", "query", "run.vocabulary", "experiment.openapi"}) {
    Result<canonjson::Value> none = Run(operation, On(scenario));
    ASSERT_FALSE(none.ok()) << operation;
    EXPECT_EQ(none.error().message(), "the Actor has no experiment") << operation;
    EXPECT_EQ(Classify(none.error()).Code, kInvalidRequest) << operation;  // the request named no experiment
  }
  canonjson::Value accepted = Must("run.start", On(scenario));
  const std::string experiment = TextOf(*Member(accepted, "identity"), "experimentId");
  Settled(scenario, experiment);

  canonjson::Value vocabulary = Must("run.vocabulary", On(scenario, experiment));
  const std::string* words = std::get_if<std::string>(&vocabulary.V);
  ASSERT_NE(words, nullptr);
  EXPECT_THAT(*words, HasSubstr("Club\n"));
  EXPECT_THAT(*words, HasSubstr("served"));
  // The words are separated by line ends, with none after the last.
  EXPECT_FALSE(words->ends_with("\n"));

  canonjson::Value openapi = Must("experiment.openapi", On(scenario, experiment));
  EXPECT_EQ(TextOf(openapi, "openapi"), "3.0.3");
  const canonjson::Value* info = Member(openapi, "info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(TextOf(*info, "title"), "quick-rally — Experiment API");
  EXPECT_EQ(TextOf(*info, "version"), "1.0.0");
  EXPECT_EQ(Member(openapi, "servers"), nullptr);
  const canonjson::Value* paths = Member(openapi, "paths");
  ASSERT_NE(paths, nullptr);
  // The path is built from the scenario's REST path, then experiment, then the table name club,
  // not the model name Club.
  EXPECT_NE(Member(*paths, "/scenarios/local/dev/quick-rally/experiment/club"), nullptr);

  // The semantic model is rebuilt; an overlay that cannot be applied is reported beside it.
  EXPECT_EQ(Text(Must("dataset.metrics.refresh", On(scenario))), "{}");
  // The overlay is looked for beside the config, so the file goes into the same folder. Its
  // brackets are never closed, which no YAML parser accepts.
  const fs::path folder = fs::path(config).parent_path();
  std::ofstream(folder / "osi.yaml") << "metrics: [ {name: broken\n";
  canonjson::Value refreshed = Must("dataset.metrics.refresh", On(scenario));
  // Must passed, so the broken overlay did not fail the operation; it shows in the answer alone.
  EXPECT_FALSE(TextOf(refreshed, "overlay_error").empty()) << Text(refreshed);
}

TEST_F(ExperimentOperationsTest, QueriesAreLimitedAndConfinedToTheDataset) {
  OpenLab();
  const std::string scenario = Deploy(Rally("quick-rally"));
  canonjson::Value accepted = Must("run.start", On(scenario));
  const std::string experiment = TextOf(*Member(accepted, "identity"), "experimentId");
  Settled(scenario, experiment);

  struct Limit {
    int64_t asked;
    size_t rows;
  };
  // 20000 rows are more than the largest allowance of 10000, so each case is cut and marked
  // truncated. 0 and -5 get the default of 1000, 50000 is lowered to 10000, and 7 is taken as
  // asked.
  for (const Limit& l : {Limit{0, 1000}, Limit{-5, 1000}, Limit{50000, 10000}, Limit{7, 7}}) {
    canonjson::Value rows =
        Must("query", On(scenario, experiment,
                         printfmt::Sprintf(R"x(,"sql":"SELECT range AS n FROM range(20000)","limit":%d)x", l.asked)));
    const canonjson::Value* got = Member(rows, "rows");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::get<canonjson::Value::Array>(got->V).size(), l.rows) << l.asked;
    EXPECT_EQ(Text(*Member(rows, "truncated")), "true") << l.asked;
  }
  // Several statements are one query.
  canonjson::Value two = Must("query", On(scenario, experiment, R"(,"sql":"SELECT 1 AS a; SELECT 2 AS b")"));
  EXPECT_THAT(Text(two), HasSubstr("rows"));

  Result<canonjson::Value> bad = Run("query", On(scenario, experiment, R"(,"sql":"SELEC nothing")"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(Classify(bad.error()).Code, kInvalidRequest) << bad.error().message();
  // The message is for the operator, so the database driver's prefix is taken off.
  EXPECT_THAT(Classify(bad.error()).Message, Not(HasSubstr("duckdb: ")));

  // What a statement could reach outside the dataset stays out of reach, and the files keep
  // their bytes.
  const fs::path outside = scratch.path() / "outside.txt";
  std::ofstream(outside) << "keep me";
  const std::string target = outside.string();
  const std::string other = (scratch.path() / "other.duckdb").string();
  // Each statement tries another way out: writing a file, reading one, attaching a second
  // database, installing an extension and changing a setting.
  for (const std::string& sql : {
           "COPY (SELECT 1) TO '" + target + "'",
           "SELECT * FROM read_text('" + target + "')",
           "ATTACH '" + other + "' AS other",
           std::string("INSTALL httpfs"),
           std::string("SET threads = 8"),
       }) {
    // %q escapes the statement for JSON, so its quotes and the path's characters cannot end the
    // string early.
    Result<canonjson::Value> refused = Run("query", On(scenario, experiment, printfmt::Sprintf(R"(,"sql":%q)", sql)));
    EXPECT_FALSE(refused.ok()) << sql << ": " << (refused.ok() ? Text(*refused) : "");
  }
  // The file is read again because an error alone does not prove it: a COPY could have emptied its
  // target before failing.
  std::ifstream kept(outside);
  std::string bytes((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "keep me");
  // ATTACH creates a database file that is not there yet, so its absence shows the statement never
  // got that far.
  EXPECT_FALSE(fs::exists(other));
}

}  // namespace
}  // namespace ot::application
