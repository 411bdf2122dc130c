// The workflow store against the test server.
#include "data/pg/stores/workflow_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "base/testing/status_matchers.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/conventions.h"

namespace ot::stores {
namespace {

using models::ByOwner;
using models::RawJSON;
using models::WorkflowComplete;
using models::WorkflowDurableEvent;
using models::WorkflowProgress;
using models::WorkflowRequestControl;
using models::WorkflowSessionID;
using models::WorkflowSuspend;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Drives the store through its public calls against a database of its own for each test, with raw
// SQL for what those calls cannot arrange: parent rows, backdated times, triggers and rival
// transactions. The fixture seeds a lab and a workbench, NewSession creates sessions from the
// shared scope_, Advance moves them, and Get and Log read the result back as kOwner. A test
// therefore edits scope_ before it calls NewSession, and reads another principal's session through
// the store directly. The race tests open a second transaction or extra threads and use short
// sleeps to hold a row or key while the store runs into it.
constexpr std::string_view kOwner = "user-7";

// The kind is converted without a check, so a test can build an event that only the database
// refuses, such as "telepathy". Seq stays unset because the store numbers the log itself.
WorkflowDurableEvent Event(std::string_view kind, int64_t input_tokens = 0) {
  WorkflowDurableEvent e;
  e.Kind = models::WorkflowDurableEventKind(kind);
  e.InputTokens = input_tokens;
  return e;
}

// SetUp runs before each test, so no rows carry over from one to the next. Calls that look across
// all sessions, such as Sweep and ExpiredLeases, and the unfiltered count in
// RawJSONAndBranchesReadBack depend on that.
class WorkflowStoreTest : public ::testing::Test {
 protected:
  // The lab must come first, since the workbench row stores its id, and both ids must be in scope_
  // before a session can be created. A failed ASSERT here keeps the test body from running on a
  // half-built fixture.
  void SetUp() override {
    log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    url_ = pgtest::Shared().FreshDatabase();
    auto db = backend::Database::OpenWithDial(ctx_, url_, "local", options);
    ASSERT_THAT(db, IsOk());
    db_ = *db;
    store_ = NewWorkflowStore(db_);
    auto lab = db_->QueryRow(ctx_, "INSERT INTO labs (slug) VALUES ('wf') RETURNING id");
    ASSERT_THAT(lab, IsOk());
    ASSERT_THAT(ScanColumn(*lab, 0, scope_.LabID), IsOk());
    auto bench = db_->QueryRow(
        ctx_, "INSERT INTO workbenches (lab_id, slug, kind) VALUES ($1, 'dev', 'dev') RETURNING id", {lab->Text(0)});
    ASSERT_THAT(bench, IsOk());
    ASSERT_THAT(ScanColumn(*bench, 0, scope_.WorkbenchID), IsOk());
    scenario_ = Scenario("first");
  }

  // The slug fills the name too, through the repeated $2. Failures use EXPECT because ASSERT
  // returns without a value and so cannot stand in a function that returns one.
  models::ScenarioID Scenario(std::string_view slug) {
    auto row = db_->QueryRow(ctx_, "INSERT INTO scenarios (workbench_id, slug, name) VALUES ($1, $2, $2) RETURNING id",
                             {*scope_.WorkbenchID.Value(), slug});
    EXPECT_THAT(row, IsOk());
    models::ScenarioID id;
    EXPECT_THAT(ScanColumn(*row, 0, id), IsOk());
    return id;
  }

  models::ExperimentID Experiment(const models::ScenarioID& scenario) {
    auto row = db_->QueryRow(ctx_, "INSERT INTO experiments (scenario_id, slug) VALUES ($1, 'default') RETURNING id",
                             {*scenario.Value()});
    EXPECT_THAT(row, IsOk());
    models::ExperimentID id;
    EXPECT_THAT(ScanColumn(*row, 0, id), IsOk());
    return id;
  }

  // Copies scope_ as it is at the call, so later changes to it touch only sessions created
  // afterwards. The graph version is fixed at 2, which CreateStartsRunningAtSeqZero checks. A
  // failed create marks the test failed and yields a zero id.
  WorkflowSessionID NewSession(std::string_view owner = kOwner, std::string_view graph = "plan") {
    auto id = store_->Create(ctx_, {scope_, std::string(owner), "free", std::string(graph), 2});
    EXPECT_THAT(id, IsOk());
    return id.ok() ? *id : WorkflowSessionID();
  }

  // Reads as kOwner, so a session created for anyone else fails the test here. On failure it
  // returns a default session, which lets the caller's remaining checks run without touching an
  // error result.
  models::WorkflowSession Get(const WorkflowSessionID& id) {
    auto s = store_->Session(ctx_, ByOwner{std::string(kOwner)}, id);
    EXPECT_THAT(s, IsOk());
    return s.ok() ? *s : models::WorkflowSession{};
  }

  // The bound is exclusive: on a log of seven events, after = 4 returns 5, 6 and 7. Numbering
  // starts at 1, so the default 0 returns the whole log.
  std::vector<WorkflowDurableEvent> Log(const WorkflowSessionID& id, int64_t after = 0) {
    auto events = store_->DurableEvents(ctx_, ByOwner{std::string(kOwner)}, id, after);
    EXPECT_THAT(events, IsOk());
    return events.ok() ? *events : std::vector<WorkflowDurableEvent>{};
  }

  // The ASSERT leaves only this helper. The test is marked failed, but its body carries on after
  // the call.
  void Sql(std::string_view sql, std::vector<backend::Param> params) {
    ASSERT_THAT(db_->Exec(ctx_, sql, params), IsOk());
  }

  Context ctx_ = Context::Background();
  // Kept so that RacingStepsKeepTheLogGapless can open further handles on the same database.
  std::string url_;
  std::shared_ptr<backend::Database> db_;
  std::shared_ptr<models::WorkflowStore> store_;
  // Holds just the lab and workbench after SetUp; a test adds a scenario or experiment when it
  // needs one.
  models::WorkflowScope scope_;
  // Inserted for each test but left out of scope_, so sessions have no scenario unless a test asks
  // for it.
  models::ScenarioID scenario_;
};

// The scope carries a scenario but no experiment, so comparing it whole also shows that an absent
// reference reads back as absent.
TEST_F(WorkflowStoreTest, CreateStartsRunningAtSeqZero) {
  scope_.ScenarioID = scenario_;
  const WorkflowSessionID id = NewSession();
  const models::WorkflowSession s = Get(id);
  EXPECT_EQ(s.ID, id);
  EXPECT_EQ(s.Scope, scope_);
  EXPECT_EQ(s.Status, models::WorkflowRunning);
  EXPECT_EQ(s.Seq, 0);
  EXPECT_EQ(s.Graph, "plan");
  EXPECT_EQ(s.GraphVersion, 2);
  EXPECT_EQ(s.PrincipalTier, "free");
  EXPECT_FALSE(s.LeaseExpires.has_value());
  EXPECT_FALSE(s.FinishedAt.has_value());
  EXPECT_THAT(store_->SessionOwner(ctx_, id), ::testing::Optional(std::string(kOwner)));
  EXPECT_THAT(Log(id), IsEmpty());
}

// Two steps are needed to show that numbering continues from the stored seq: the first takes it
// from 0 to 4, and the second must write 5, 6 and 7 instead of starting again at 1.
TEST_F(WorkflowStoreTest, ProgressAppendsAfterTheCurrentSeq) {
  const WorkflowSessionID id = NewSession();
  ASSERT_THAT(store_->Advance(ctx_, id,
                              WorkflowProgress{"a", {Event("node"), Event("node"), Event("node"), Event("node")}, {}}),
              IsOk());
  ASSERT_EQ(Get(id).Seq, 4);
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"b", {Event("node"), Event("tool"), Event("decision")}, {}}),
              IsOk());
  EXPECT_EQ(Get(id).Seq, 7);
  std::vector<int64_t> seqs;
  for (const auto& e : Log(id, 4)) seqs.push_back(e.Seq);
  EXPECT_THAT(seqs, ElementsAre(5, 6, 7));
  // Without events the row changes but seq stays.
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"c", {}, {}}), IsOk());
  EXPECT_EQ(Get(id).Seq, 7);
  EXPECT_EQ(Get(id).Node, "c");
  // Reading from the last seq onwards is an empty result, not an error, so a reader that polls can
  // pass the last seq it saw.
  EXPECT_THAT(Log(id, 7), IsEmpty());
}

// Input is 10 + 5 = 15; counting the tool event would make it 115. The second model event has no
// other counts, so output and cache totals come from the first alone, while ModelCalls counts
// both.
TEST_F(WorkflowStoreTest, ModelEventsAddTheirAccounting) {
  const WorkflowSessionID id = NewSession();
  WorkflowDurableEvent big = Event("model", 10);
  big.OutputTokens = 3;
  big.CacheCreate = 2;
  big.CacheRead = 1;
  WorkflowDurableEvent tool = Event("tool", 100);  // only "model" events count
  tool.OutputTokens = 100;
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"m", {big, Event("model", 5), tool}, {}}), IsOk());
  const models::WorkflowSession s = Get(id);
  EXPECT_EQ(s.InputTokens, 15);
  EXPECT_EQ(s.OutputTokens, 3);
  EXPECT_EQ(s.CacheCreate, 2);
  EXPECT_EQ(s.CacheRead, 1);
  EXPECT_EQ(s.ModelCalls, 2);
}

// Takes one session from running to paused, failed and running again. Each step must also clear
// what the previous state left behind, so the checks cover the emptied fields as well as the new
// ones.
TEST_F(WorkflowStoreTest, TransitionsSetAndClearTheRow) {
  const WorkflowSessionID id = NewSession();
  ASSERT_THAT(
      store_->Advance(
          ctx_, id,
          WorkflowSuspend{{"q1", "need a name", RawJSON(R"({"b": 1, "a": [1, 2]})")}, "ask", {Event("pause")}, {}}),
      IsOk());
  models::WorkflowSession s = Get(id);
  EXPECT_EQ(s.Status, models::WorkflowPaused);
  EXPECT_EQ(s.Node, "ask");
  EXPECT_EQ(s.Ask.ID, "q1");
  EXPECT_EQ(s.Ask.Reason, "need a name");
  EXPECT_EQ(s.Ask.Payload.String(), R"({"a": [1, 2], "b": 1})");  // JSONB's normalised form

  // Completing drops the node and the pending ask along with setting the error and finish time;
  // otherwise a finished session would still appear to wait for an answer.
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowComplete{models::WorkflowFailed, "boom", {Event("error")}, {}}),
              IsOk());
  s = Get(id);
  EXPECT_EQ(s.Status, models::WorkflowFailed);
  EXPECT_EQ(s.Error, "boom");
  EXPECT_EQ(s.Node, "");
  EXPECT_EQ(s.Ask, models::WorkflowAsk{});
  ASSERT_TRUE(s.FinishedAt.has_value());

  // A finished session is not final for the store: a progress step sets it running again and
  // removes the error and finish time. Sweep has to allow for this, as
  // SweepKeepsASessionRevivedMeanwhile shows.
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"again", {}, {}}), IsOk());
  s = Get(id);
  EXPECT_EQ(s.Status, models::WorkflowRunning);
  EXPECT_EQ(s.Error, "");
  EXPECT_FALSE(s.FinishedAt.has_value());
}

// Follows the pending control through its whole life. Requests are accepted only while the session
// runs, cancel outranks pause whatever the order they arrive in, and the transition that stops the
// session resets the control to none.
TEST_F(WorkflowStoreTest, ControlRequests) {
  const WorkflowSessionID id = NewSession();
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowRequestControl{models::WorkflowControlPause}), IsOk());
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowRequestControl{models::WorkflowControlPause}), IsOk());  // repeated
  // A pending pause survives progress and is consumed by a suspension.
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"a", {Event("node")}, {}}), IsOk());
  EXPECT_EQ(Get(id).Control, models::WorkflowControlPause);
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowSuspend{{"q", "", RawJSON()}, "b", {}, {}}), IsOk());
  EXPECT_EQ(Get(id).Control, models::WorkflowControlNone);
  // A paused session takes no request.
  EXPECT_TRUE(Is(store_->Advance(ctx_, id, WorkflowRequestControl{models::WorkflowControlCancel}).error(),
                 models::ErrStatusConflict));
  // Cancel upgrades a pause and is never downgraded; a completion consumes it.
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"c", {}, {}}), IsOk());
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowRequestControl{models::WorkflowControlPause}), IsOk());
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowRequestControl{models::WorkflowControlCancel}), IsOk());
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowRequestControl{models::WorkflowControlPause}), IsOk());
  EXPECT_EQ(Get(id).Control, models::WorkflowControlCancel);
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowComplete{models::WorkflowCancelled, "", {}, {}}), IsOk());
  EXPECT_EQ(Get(id).Control, models::WorkflowControlNone);

  // The session is already cancelled here, so a valid request would end in a status conflict.
  // Getting the invalid-control text instead shows that the value is checked before the session's
  // state matters.
  EXPECT_THAT(store_->Advance(ctx_, id, WorkflowRequestControl{models::WorkflowControl("resume")}),
              StatusIs("workflows.Advance: invalid control \"resume\""));
  // A default transition holds none of the known kinds and is refused by name, not treated as a
  // step that does nothing.
  EXPECT_THAT(store_->Advance(ctx_, id, models::WorkflowTransition{}),
              StatusIs("workflows.Advance: nil or unknown transition <nil>"));
  // A missing session takes no request either.
  const WorkflowSessionID missing = *models::ParseWorkflowSessionID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_TRUE(Is(store_->Advance(ctx_, missing, WorkflowRequestControl{models::WorkflowControlPause}).error(),
                 models::ErrStatusConflict));
  // The same missing id gives a different error by transition: progress reports ErrNotFound, while
  // a control request reports the conflict it also gives for a session that is not running. A
  // caller cannot tell those two cases apart from a control request alone.
  EXPECT_TRUE(
      Is(store_->Advance(ctx_, missing, WorkflowProgress{"a", {Event("node")}, {}}).error(), models::ErrNotFound));
  EXPECT_TRUE(Is(store_->SessionOwner(ctx_, missing).error(), models::ErrNotFound));
}

// Leaving the objects out differs from passing them with an empty member. Left out, both
// references stay; present, they replace the pair as a whole, so {other, {}} clears the
// experiment. Keeping it would pair the second scenario with an experiment of the first.
TEST_F(WorkflowStoreTest, ObjectsReplaceBothReferences) {
  scope_.ScenarioID = scenario_;
  scope_.ExperimentID = Experiment(scenario_);
  const WorkflowSessionID id = NewSession();
  const models::ScenarioID other = Scenario("second");
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"a", {}, {}}), IsOk());  // no objects: both kept
  EXPECT_EQ(Get(id).Scope, scope_);
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"b", {}, models::WorkflowObjects{other, {}}}), IsOk());
  EXPECT_EQ(Get(id).Scope.ScenarioID, other);
  EXPECT_TRUE(Get(id).Scope.ExperimentID.IsZero());
}

// The session starts at seq 1, and each step puts two good events before the bad one. Those would
// be 2 and 3, so the bad event is number 4 in the expected messages, and any trace of the good
// ones would show as a longer log or as 7 extra input tokens.
TEST_F(WorkflowStoreTest, AFailingInsertRollsTheWholeStepBack) {
  const WorkflowSessionID id = NewSession();
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"a", {Event("model", 4)}, {}}), IsOk());
  // Whole copies of the row and the log, so a change in any compared field is caught, not just in
  // seq.
  const models::WorkflowSession before = Get(id);
  const auto log_before = Log(id);

  // The error is a prefix of the expected message, since the server or the JSON parser supplies
  // the rest.
  struct Case {
    std::string name;
    WorkflowDurableEvent bad;
    std::string error;
  };
  WorkflowDurableEvent unknown_kind = Event("telepathy");
  WorkflowDurableEvent bad_json = Event("tool");
  bad_json.Result = RawJSON("{not json");
  WorkflowDurableEvent nul_escape = Event("tool");
  // The raw string passes the escape through as six characters. It is valid JSON, but JSONB cannot
  // hold the character it stands for, so a parse check alone would let it through.
  nul_escape.Content = RawJSON(R"({"text": "a\u0000b"})");
  WorkflowDurableEvent lone_surrogate = Event("tool");
  // The first half of a surrogate pair with no second half: well formed as an escape, yet no
  // character.
  lone_surrogate.Result = RawJSON(R"(["\ud800"])");
  WorkflowDurableEvent nul_text = Event("tool");
  // The explicit length of 5 keeps the bytes after the NUL; built from the literal alone, the
  // string would end at "no". The expected message likewise quotes the text only up to the NUL.
  nul_text.Node = std::string("no\0de", 5);
  const std::vector<Case> cases = {
      {"check constraint", unknown_kind, "workflows.Advance event seq 4: ERROR: new row for relation"},
      {"unparsable result", bad_json, "workflows.Advance event seq 4: result: "},
      {"nul escape", nul_escape, "workflows.Advance event seq 4: content: json: \\u0000 cannot be stored"},
      {"lone surrogate", lone_surrogate, "workflows.Advance event seq 4: result: json: "},
      {"nul byte in text", nul_text, "workflows.Advance event seq 4: event: text \"no\" holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = store_->Advance(ctx_, id, WorkflowProgress{"b", {Event("model", 7), Event("node"), c.bad}, {}});
    EXPECT_THAT(s, StatusIs(StartsWith(c.error)));
    // Bad input must not look like a lost race, because a caller that retries on conflict would
    // repeat the same failing step.
    EXPECT_FALSE(Is(s.error(), models::ErrStatusConflict));
    EXPECT_EQ(Get(id), before);
    EXPECT_EQ(Log(id), log_before);
  }
  // A suspension carries raw JSON outside its events, so the ask payload needs its own check; this
  // array is cut off after the comma.
  EXPECT_THAT(store_->Advance(ctx_, id, WorkflowSuspend{{"q", "", RawJSON("[1,")}, "x", {}, {}}),
              StatusIs(StartsWith("workflows.Advance: ask payload: ")));
  EXPECT_EQ(Get(id), before);
}

// JSONB stores the value, not the text, so keys come back reordered and with spaces after colons
// and commas. Callers cannot rely on getting the exact bytes they wrote.
TEST_F(WorkflowStoreTest, RawJSONAndBranchesReadBack) {
  const WorkflowSessionID id = NewSession();
  WorkflowDurableEvent e = Event("model", 3);
  e.Node = "n";
  e.Edge = "ok";
  e.Status = "s";
  e.Result = RawJSON(R"({"z":1,"a":"<&>"})");
  e.Role = "assistant";
  e.Content = RawJSON(R"([{"type":"text","text":"hi"}])");
  e.Turn = 2;
  e.Model = "m";
  e.Tier = "t";
  e.StopReason = "end";
  e.DurationMS = 40;
  e.EffectKey = "k";
  e.Seq = 99;  // ignored: the store numbers the log
  WorkflowDurableEvent branch = Event("act");
  branch.Branch = "side";
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowProgress{"n", {e, branch}, {}}), IsOk());
  const auto log = Log(id);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].SessionID, id);
  EXPECT_EQ(log[0].Seq, 1);
  // No branch was set on this event; one without a branch reads back as "trunk".
  EXPECT_EQ(log[0].Branch, "trunk");
  EXPECT_EQ(log[0].Result.String(), R"({"a": "<&>", "z": 1})");
  EXPECT_EQ(log[0].Content.String(), R"([{"text": "hi", "type": "text"}])");
  EXPECT_EQ(log[0].Turn, 2);
  EXPECT_EQ(log[0].DurationMS, 40);
  EXPECT_EQ(log[0].EffectKey, "k");
  EXPECT_EQ(log[1].Branch, "side");
  EXPECT_TRUE(log[1].Result.empty());  // empty raw JSON is NULL
  // Asks the table itself, because an empty value read through the store does not prove that the
  // column is NULL. Only the branch event lacks both result and content, hence one row.
  auto nulls = db_->QueryRow(ctx_, "SELECT count(*) FROM workflow_events WHERE result IS NULL AND content IS NULL");
  ASSERT_THAT(nulls, IsOk());
  EXPECT_EQ(nulls->Text(0), "1");
  EXPECT_THAT(Log(id, 2), IsEmpty());
}

// Each thread tries each step once and does not retry, so how many commit varies from run to run.
// The test therefore checks what must hold for any outcome: seqs without gaps, and row totals that
// match the log.
TEST_F(WorkflowStoreTest, RacingStepsKeepTheLogGapless) {
  const WorkflowSessionID id = NewSession();
  constexpr int kThreads = 4;
  constexpr int kSteps = 40;
  // Atomic because all the threads add to them; they are read only after the joins.
  std::atomic<int> committed{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value since the loop goes on changing it. The references
    // stay valid because the threads are joined before these locals go out of scope.
    threads.emplace_back([&, t] {
      // Each thread has a database handle, so its own connections.
      auto db = backend::Database::OpenWithDial(Context::Background(), url_, "local");
      if (!db.ok()) {
        ++unexpected;
        return;
      }
      auto store = NewWorkflowStore(*db);
      for (int i = 0; i < kSteps; ++i) {
        std::vector<WorkflowDurableEvent> events;
        // Gives steps of zero, one or two events. With t = 1 and i = 1 that is two: a "model"
        // event with 2 input tokens and a "node" event. Tokens differ by thread, so a total that
        // mixes up whose step committed would not match the log.
        for (int k = 0; k < (i + t) % 3; ++k) events.push_back(Event(k == 0 ? "model" : "node", 1 + t));
        Status s = store->Advance(Context::Background(), id, WorkflowProgress{"n", events, {}});
        // A step may lose in two ways: the guarded update finds seq moved and gives the conflict
        // text, or the insert meets a taken key and carries the unique violation code. Any other
        // error counts as unexpected.
        if (s.ok()) {
          ++committed;
        } else if (!Is(s.error(), models::ErrStatusConflict)) {
          ++unexpected;
          ADD_FAILURE() << s.error().message();
        } else if (!s.error().message().starts_with("experiment status transition conflict") &&
                   backend::SqlState(s.error()) != backend::kUniqueViolation) {
          ++unexpected;
          ADD_FAILURE() << s.error().message();
        }
      }
      (*db)->Close();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  // If no step had committed, the log would be empty and the checks below would pass without
  // testing anything.
  EXPECT_GT(committed.load(), 0);

  const auto log = Log(id);
  const models::WorkflowSession s = Get(id);
  // Recomputed from the log alone, so the row's running totals are compared with an independent
  // sum.
  int64_t input = 0, calls = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].Seq, static_cast<int64_t>(i) + 1);
    if (log[i].Kind == models::WorkflowEventModel) {
      input += log[i].InputTokens;
      ++calls;
    }
  }
  EXPECT_EQ(s.Seq, static_cast<int64_t>(log.size()));
  EXPECT_EQ(s.InputTokens, input);
  EXPECT_EQ(s.ModelCalls, calls);
}

// Forces the collision on the key instead of leaving it to chance. The raw insert does not touch
// the session row, so the step reads seq 0, tries to write event 1 and waits on the uncommitted
// key.
TEST_F(WorkflowStoreTest, LostRaceOnTheKeyIsAStatusConflictWithItsOwnText) {
  const WorkflowSessionID id = NewSession();
  // Another writer holds event 1 uncommitted; this step reads seq 0 and collides once it commits.
  auto other = db_->Begin(ctx_);
  ASSERT_THAT(other, IsOk());
  ASSERT_THAT(
      other->Exec(ctx_, "INSERT INTO workflow_events (session_id, seq, kind) VALUES ($1, 1, 'node')", {*id.Value()}),
      IsOk());
  // The commit needs its own thread because Advance blocks until the other transaction ends. The
  // sleep gives the step time to reach that wait first.
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THAT(other->Commit(ctx_), IsOk());
  });
  Status s = store_->Advance(ctx_, id, WorkflowProgress{"a", {Event("node")}, {}});
  commit.join();
  // One error must answer three questions: the text names the event, Is() matches the conflict
  // that callers test for, and the server's code stays readable underneath.
  EXPECT_THAT(s, StatusIs(StartsWith("workflows.Advance event seq 1: ERROR: duplicate key value")));
  EXPECT_TRUE(Is(s.error(), models::ErrStatusConflict));
  EXPECT_EQ(backend::SqlState(s.error()), backend::kUniqueViolation);
}

// Separates two failures at COMMIT. Without an answer from the server the step may or may not have
// been applied; with an ERROR it was certainly rolled back. Deferred triggers are used because
// they run at commit, after the step's own statements have succeeded.
TEST_F(WorkflowStoreTest, ACommitThatLosesItsConnectionIsInDoubt) {
  const WorkflowSessionID id = NewSession();
  // A deferred trigger ends the writing backend while it commits, so COMMIT gets no answer.
  Sql("CREATE FUNCTION end_backend() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(1); RETURN NULL; END $$",
      {});
  Sql("CREATE CONSTRAINT TRIGGER end_at_commit AFTER UPDATE ON workflow_sessions DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION end_backend()",
      {});
  // The trigger's pg_sleep keeps the backend inside the function until the termination signal
  // takes effect, so the commit cannot finish first.
  Status s = store_->Advance(ctx_, id, WorkflowProgress{"a", {Event("node")}, {}});
  EXPECT_TRUE(Is(s.error(), models::ErrWorkflowCommitInDoubt)) << s.error().message();
  // A conflict tells the caller that the step was not applied, which nobody can know here;
  // reporting one would invite a retry that could append the events twice.
  EXPECT_FALSE(Is(s.error(), models::ErrStatusConflict));
  // Must go before the next step, whose update would otherwise end its backend as well.
  Sql("DROP TRIGGER end_at_commit ON workflow_sessions", {});
  EXPECT_EQ(Get(id).Seq, 0);  // here the server ended the session before the commit record

  // A COMMIT the server refuses with an ERROR is a plain failure: the step surely rolled back.
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'refused at commit'; END $$",
      {});
  Sql("CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER UPDATE ON workflow_sessions DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION refuse()",
      {});
  s = store_->Advance(ctx_, id, WorkflowProgress{"a", {Event("node")}, {}});
  EXPECT_THAT(s, StatusIs(HasSubstr("refused at commit")));
  EXPECT_FALSE(Is(s.error(), models::ErrWorkflowCommitInDoubt));
  EXPECT_EQ(Get(id).Seq, 0);
}

// Durations are cut to whole seconds, so anything below one second gives a lease that has already
// run out by the next statement. The test uses this to reach expiry with 20 ms sleeps.
TEST_F(WorkflowStoreTest, LeasesUseTheDatabaseClock) {
  const WorkflowSessionID id = NewSession();
  using std::chrono::milliseconds;
  EXPECT_THAT(store_->AcquireLease(ctx_, id, "a", std::chrono::seconds(30)), ::testing::Optional(true));
  // Acquiring is not renewing: while the lease is live even its holder gets false and has to call
  // RenewLease.
  EXPECT_THAT(store_->AcquireLease(ctx_, id, "a", std::chrono::seconds(30)), ::testing::Optional(false));
  EXPECT_THAT(store_->AcquireLease(ctx_, id, "b", std::chrono::seconds(30)), ::testing::Optional(false));
  const models::WorkflowSession held = Get(id);
  EXPECT_EQ(held.LeaseOwner, "a");
  ASSERT_TRUE(held.LeaseExpires.has_value());

  // 1.9 s is one whole second.
  ASSERT_THAT(store_->RenewLease(ctx_, id, "a", milliseconds(1900)), ::testing::Optional(true));
  // Both columns are compared inside the database, so the result is exact and does not depend on
  // this process's clock.
  auto interval = db_->QueryRow(ctx_, "SELECT (lease_expires - updated_at)::text FROM workflow_sessions WHERE id = $1",
                                {*id.Value()});
  ASSERT_THAT(interval, IsOk());
  EXPECT_EQ(interval->Text(0), "00:00:01");

  // Below a second the lease expires at once: the owner may renew it while nobody took it...
  ASSERT_THAT(store_->RenewLease(ctx_, id, "a", milliseconds(900)), ::testing::Optional(true));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_THAT(store_->RenewLease(ctx_, id, "a", milliseconds(900)), ::testing::Optional(true));
  std::this_thread::sleep_for(milliseconds(20));
  // ...anyone, the owner included, may take it...
  EXPECT_THAT(store_->AcquireLease(ctx_, id, "a", milliseconds(500)), ::testing::Optional(true));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_THAT(store_->AcquireLease(ctx_, id, "b", std::chrono::seconds(30)), ::testing::Optional(true));
  // ...and after that the old owner can neither renew nor release it.
  EXPECT_THAT(store_->RenewLease(ctx_, id, "a", std::chrono::seconds(30)), ::testing::Optional(false));
  // Releasing a lease held by someone else succeeds but changes nothing, so a runner that lost its
  // lease can still clean up without evicting the new holder.
  EXPECT_THAT(store_->ReleaseLease(ctx_, id, "a"), IsOk());
  EXPECT_EQ(Get(id).LeaseOwner, "b");
  EXPECT_THAT(store_->ReleaseLease(ctx_, id, "b"), IsOk());
  EXPECT_EQ(Get(id).LeaseOwner, "");
  EXPECT_FALSE(Get(id).LeaseExpires.has_value());

  // A released session reads back with an empty owner, so an empty name could not be told apart
  // from no lease at all.
  EXPECT_THAT(store_->AcquireLease(ctx_, id, "", std::chrono::seconds(30)),
              StatusIs("workflows.AcquireLease: empty lease owner"));
  EXPECT_THAT(store_->RenewLease(ctx_, id, "", std::chrono::seconds(30)),
              StatusIs("workflows.RenewLease: empty lease owner"));
  const WorkflowSessionID missing = *models::ParseWorkflowSessionID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b");
  // A missing session gives false, the same answer as a lease held by another, and not
  // ErrNotFound.
  EXPECT_THAT(store_->AcquireLease(ctx_, missing, "a", std::chrono::seconds(30)), ::testing::Optional(false));
}

// The paused session's lease is set to expire earliest, so it would head the list if status were
// ignored. Of the rest, 60 seconds ago sorts before 10, while the live and the never leased
// sessions must not appear.
TEST_F(WorkflowStoreTest, ExpiredLeasesListsRunningSessionsLongestExpiredFirst) {
  const WorkflowSessionID older = NewSession();
  const WorkflowSessionID newer = NewSession();
  const WorkflowSessionID paused = NewSession();
  const WorkflowSessionID live = NewSession();
  NewSession();  // never leased
  // Backdates the leases against the database clock, which is the one the store compares with.
  for (const auto& [id, ago] : std::vector<std::pair<WorkflowSessionID, int>>{{older, 60}, {newer, 10}, {paused, 90}}) {
    Sql("UPDATE workflow_sessions SET lease_owner = 'x', lease_expires = now() - make_interval(secs => $2) "
        "WHERE id = $1",
        {*id.Value(), ago});
  }
  ASSERT_THAT(store_->AcquireLease(ctx_, live, "x", std::chrono::seconds(60)), ::testing::Optional(true));
  ASSERT_THAT(store_->Advance(ctx_, paused, WorkflowSuspend{{"q", "", RawJSON()}, "n", {}, {}}), IsOk());
  EXPECT_THAT(store_->ExpiredLeases(ctx_, 10), ::testing::Optional(ElementsAre(older, newer)));
  EXPECT_THAT(store_->ExpiredLeases(ctx_, 1), ::testing::Optional(ElementsAre(older)));
  EXPECT_THAT(store_->ExpiredLeases(ctx_, -1), StatusIs("workflows.ExpiredLeases: negative limit -1"));
}

// With a cut of five days, the sessions finished 30, 20 and 10 days ago qualify and the one from
// yesterday stays. Each pass takes at most the limit, oldest finish first, so a caller repeats the
// sweep until it returns nothing.
TEST_F(WorkflowStoreTest, SweepDeletesOldFinishedSessions) {
  const auto now = std::chrono::system_clock::now();
  // Nothing finished yet.
  EXPECT_THAT(store_->Sweep(ctx_, now + std::chrono::hours(1), 10), ::testing::Optional(models::WorkflowSwept{}));

  struct Made {
    WorkflowSessionID id;
    int events;
  };
  std::vector<Made> made;
  for (const auto& [owner, days, events] :
       std::vector<std::tuple<std::string, int, int>>{{"zed", 30, 2}, {"Bob", 20, 1}, {"zed", 10, 3}, {"amy", 1, 1}}) {
    const WorkflowSessionID id = NewSession(owner);
    std::vector<WorkflowDurableEvent> log(events, Event("node"));
    ASSERT_THAT(store_->Advance(ctx_, id, WorkflowComplete{models::WorkflowDone, "", log, {}}), IsOk());
    // Completion stamps the current time, so the finish has to be moved back by hand to give each
    // session its age.
    Sql("UPDATE workflow_sessions SET finished_at = now() - make_interval(days => $2) WHERE id = $1",
        {*id.Value(), days});
    made.push_back({id, events});
  }
  // Created 90 days ago but never finished: age counts from the finish, so a session that waits
  // for an answer is kept however old it is.
  const WorkflowSessionID paused = NewSession();
  ASSERT_THAT(store_->Advance(ctx_, paused, WorkflowSuspend{{"q", "", RawJSON()}, "n", {Event("pause")}, {}}), IsOk());
  Sql("UPDATE workflow_sessions SET created_at = now() - interval '90 days' WHERE id = $1", {*paused.Value()});

  const auto cut = now - std::chrono::hours(24 * 5);
  // Takes the 30 and 20 day sessions: 2 sessions with 2 + 1 = 3 events. The owners come back
  // sorted, with "Bob" before "zed" although zed's session finished first.
  EXPECT_THAT(store_->Sweep(ctx_, cut, 2),
              ::testing::Optional(models::WorkflowSwept{2, 3, {"Bob", "zed"}}));  // the two finished longest ago
  EXPECT_THAT(store_->Sweep(ctx_, cut, 10), ::testing::Optional(models::WorkflowSwept{1, 3, {"zed"}}));
  EXPECT_THAT(store_->Sweep(ctx_, cut, 10), ::testing::Optional(models::WorkflowSwept{}));
  EXPECT_TRUE(Is(store_->Session(ctx_, ByOwner{"zed"}, made[0].id).error(), models::ErrNotFound));
  EXPECT_THAT(store_->Session(ctx_, ByOwner{"amy"}, made[3].id), IsOk());
  EXPECT_THAT(store_->Session(ctx_, ByOwner{std::string(kOwner)}, paused), IsOk());
  EXPECT_THAT(store_->Sweep(ctx_, cut, -1), StatusIs("workflows.Sweep: negative limit -1"));
}

// The sweep picks its rows from a snapshot, then waits on the one the open transaction has locked.
// Once that commits, the finish time is gone, and the sweep must check again and leave the session
// alone, or it would delete running work.
TEST_F(WorkflowStoreTest, SweepKeepsASessionRevivedMeanwhile) {
  const WorkflowSessionID id = NewSession();
  ASSERT_THAT(store_->Advance(ctx_, id, WorkflowComplete{models::WorkflowDone, "", {Event("node")}, {}}), IsOk());
  Sql("UPDATE workflow_sessions SET finished_at = now() - interval '10 days' WHERE id = $1", {*id.Value()});
  // A step revives the session and holds its row; the sweep's snapshot still sees it finished.
  auto step = db_->Begin(ctx_);
  ASSERT_THAT(step, IsOk());
  ASSERT_THAT(step->Exec(ctx_, "UPDATE workflow_sessions SET finished_at = NULL, status = 'running' WHERE id = $1",
                         {*id.Value()}),
              IsOk());
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THAT(step->Commit(ctx_), IsOk());
  });
  auto swept = store_->Sweep(ctx_, std::chrono::system_clock::now(), 10);
  commit.join();
  EXPECT_THAT(swept, ::testing::Optional(models::WorkflowSwept{}));
  EXPECT_EQ(Get(id).Status, models::WorkflowRunning);
}

// Another owner's session gives the same ErrNotFound as one that does not exist, so the answer
// does not reveal that the id is in use. Lists come back empty instead of failing.
TEST_F(WorkflowStoreTest, ReadsSeeOnlyTheOwnersSessions) {
  const WorkflowSessionID mine = NewSession();
  const WorkflowSessionID theirs = NewSession("someone-else");
  EXPECT_TRUE(Is(store_->Session(ctx_, ByOwner{std::string(kOwner)}, theirs).error(), models::ErrNotFound));
  EXPECT_TRUE(Is(store_->DurableEvents(ctx_, ByOwner{std::string(kOwner)}, theirs, 0).error(), models::ErrNotFound));
  EXPECT_THAT(store_->Sessions(ctx_, ByOwner{""}, {}), ::testing::Optional(IsEmpty()));
  // An empty principal id sees nothing, even sessions created with an empty one.
  const WorkflowSessionID nobody = NewSession("");
  EXPECT_TRUE(Is(store_->Session(ctx_, ByOwner{""}, nobody).error(), models::ErrNotFound));
  EXPECT_THAT(store_->Sessions(ctx_, ByOwner{""}, {}), ::testing::Optional(IsEmpty()));
  // A nil access fails before any statement.
  EXPECT_THAT(store_->Session(ctx_, models::WorkflowAccess{}, mine),
              StatusIs("workflows: nil or unknown access <nil>"));
  EXPECT_THAT(store_->Sessions(ctx_, models::WorkflowAccess{}, {}), StatusIs("workflows: nil or unknown access <nil>"));
  EXPECT_THAT(store_->DurableEvents(ctx_, models::WorkflowAccess{}, mine, 0),
              StatusIs("workflows: nil or unknown access <nil>"));
}

// Creation times are set by hand because sessions created in quick succession have no dependable
// order. From newest to oldest they are c and d together, then b, then a.
TEST_F(WorkflowStoreTest, SessionsFilterAndPageNewestFirst) {
  scope_.ScenarioID = scenario_;
  const WorkflowSessionID a = NewSession(kOwner, "plan");
  // Cleared so that a is the only session with a scenario, which the ScenarioID filter relies on.
  scope_.ScenarioID = {};
  const WorkflowSessionID b = NewSession(kOwner, "build");
  const WorkflowSessionID c = NewSession(kOwner, "plan");
  const WorkflowSessionID d = NewSession(kOwner, "plan");
  const WorkflowSessionID theirs = NewSession("someone-else", "plan");
  // Distinct creation times, oldest a; c and d share one instant.
  Sql("UPDATE workflow_sessions SET created_at = '2026-01-01T00:00:00Z' WHERE id = $1", {*a.Value()});
  Sql("UPDATE workflow_sessions SET created_at = '2026-01-02T00:00:00Z' WHERE id = $1", {*b.Value()});
  // One statement gives both rows the same instant, which creates the tie that the id has to
  // break.
  Sql("UPDATE workflow_sessions SET created_at = '2026-01-03T00:00:00Z' WHERE id = ANY($1::uuid[])",
      {"{" + *c.Value() + "," + *d.Value() + "}"});
  // Placed between a and b on purpose: if paging accepted another owner's session as its
  // reference, the page would hold a instead of being empty.
  Sql("UPDATE workflow_sessions SET created_at = '2026-01-01T12:00:00Z' WHERE id = $1", {*theirs.Value()});
  ASSERT_THAT(store_->Advance(ctx_, b, WorkflowComplete{models::WorkflowDone, "", {}, {}}), IsOk());

  auto Query = [](const auto& set) {
    models::WorkflowQuery q;
    set(q);
    return q;
  };
  // Keeps the order in which the store returned the sessions, since most checks below are about
  // order.
  auto ids = [&](const models::WorkflowQuery& q) {
    std::vector<WorkflowSessionID> out;
    auto sessions = store_->Sessions(ctx_, ByOwner{std::string(kOwner)}, q);
    EXPECT_THAT(sessions, IsOk());
    if (sessions.ok()) {
      for (const auto& s : *sessions) out.push_back(s.ID);
    }
    return out;
  };
  // The ids are not known in advance, so which of the two comes first is worked out at run time.
  const auto [first_cd, second_cd] = c > d ? std::pair(c, d) : std::pair(d, c);  // ties: id descending
  EXPECT_THAT(ids(models::WorkflowQuery()), ElementsAre(first_cd, second_cd, b, a));
  // Zero and negative limits do not mean an empty page: the store falls back to a limit large
  // enough for all four.
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) { q.Limit = 0; })), ::testing::SizeIs(4));
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) { q.Limit = -3; })), ::testing::SizeIs(4));
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) { q.Limit = 2; })), ElementsAre(first_cd, second_cd));
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) { q.Graph = "build"; })), ElementsAre(b));
  // A session matches if it has any of the listed statuses. None is paused, so b is found through
  // "done" alone.
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) {
                q.Status = {models::WorkflowDone, models::WorkflowPaused};
              })),
              ElementsAre(b));
  // The value holds a quote, a comma and a backslash, each of which could split or break an array
  // literal. It must reach the server as one status that matches nothing.
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) { q.Status = {models::WorkflowStatus(R"(run"ning,x\)")}; })),
              IsEmpty());  // quoted element by element
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) { q.ScenarioID = scenario_; })), ElementsAre(a));
  // Strict paging: the session created at the same instant as the reference is skipped.
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) { q.BeforeID = first_cd; })), ElementsAre(b, a));
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) { q.BeforeID = b; })), ElementsAre(a));
  // An unknown reference, or another principal's session, gives an empty page.
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) {
                q.BeforeID = *models::ParseWorkflowSessionID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b");
              })),
              IsEmpty());
  EXPECT_THAT(ids(Query([&](models::WorkflowQuery& q) { q.BeforeID = theirs; })), IsEmpty());
}

// The graph name would end a quoted literal and drop the log table if it were pasted into a
// statement. Bound as a parameter, it is stored and read back unchanged.
TEST_F(WorkflowStoreTest, OutsideTextIsBoundAndNulRefused) {
  const std::string hostile = "plan'); DROP TABLE workflow_events; --";
  const WorkflowSessionID id = NewSession(kOwner, hostile);
  EXPECT_EQ(Get(id).Graph, hostile);
  EXPECT_THAT(store_->Create(ctx_, {scope_, std::string(kOwner), "free", std::string("a\0b", 3), 1}),
              StatusIs("workflows.Create: text \"a\" holds a NUL byte"));
  // A default scope has no lab id, and the store names the missing part itself.
  EXPECT_THAT(store_->Create(ctx_, {{}, std::string(kOwner), "free", "g", 1}),
              StatusIs("workflows.Create: invalid lab id: zero UUID"));
  // An empty log, as opposed to a failed read, shows that workflow_events still exists.
  EXPECT_THAT(Log(id), IsEmpty());
}

}  // namespace
}  // namespace ot::stores
