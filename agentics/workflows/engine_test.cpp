// The engine end to end on the test server: the log and stream of a run, its reads, and the
// checks of New, Register, Run and the resume paths.
#include "agentics/workflows/engine_fixture_test.h"

#include <nlohmann/json.hpp>

namespace ot::workflows::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// JSONB keeps objects with its own key order: compare stored results as parsed values.
std::string Normal(const std::string& json) { return json.empty() ? json : nlohmann::json::parse(json).dump(); }

struct Row {
  std::string kind, node, edge, status, result;
  int64_t seq;
  friend bool operator==(const Row& a, const Row& b) {
    return a.kind == b.kind && a.node == b.node && a.edge == b.edge && a.status == b.status && a.seq == b.seq &&
           Normal(a.result) == Normal(b.result);
  }
  friend void PrintTo(const Row& r, std::ostream* os) {
    *os << r.seq << " " << r.kind << " " << r.node << " " << r.edge << " " << r.status << " " << r.result;
  }
};
std::vector<Row> Rows(const std::vector<WorkflowDurableEvent>& events) {
  std::vector<Row> out;
  for (const auto& e : events) {
    EXPECT_EQ(e.Branch, "trunk");
    out.push_back({e.Kind.String(), e.Node, e.Edge, e.Status, e.Result.String(), e.Seq});
  }
  return out;
}
struct Live {
  std::string kind, node, payload;
  int64_t seq;
  friend bool operator==(const Live&, const Live&) = default;
  friend void PrintTo(const Live& r, std::ostream* os) { *os << r.seq << " " << r.kind << " " << r.node << " " << r.payload; }
};
std::vector<Live> Lives(const std::vector<WorkflowStreamEvent>& events) {
  std::vector<Live> out;
  for (const auto& e : events) out.push_back({e.Kind.String(), e.Node, e.Payload.String(), e.Seq});
  return out;
}

TEST_F(EngineTest, AStartAndAResumeWriteTheCatalogEventsToTheLogAndTheStream) {
  Engine& engine = TripEngine();
  auto stream = std::make_shared<EventChannel>(64);
  RunRequest start = Start();
  start.StreamEvents = stream;
  Outcome paused = engine.Run(ctx_, start);
  ASSERT_FALSE(paused.Err) << paused.Err->message();
  EXPECT_EQ(paused.Status, models::WorkflowPaused);
  EXPECT_EQ(paused.Node, "ask");
  ASSERT_TRUE(paused.Ask);
  EXPECT_EQ(paused.Ask->ID, "a1");
  EXPECT_EQ(paused.State.String(), R"({"count":1,"target":1})");
  EXPECT_EQ(*jsonrecord::Marshal(paused),
            R"({"status":"paused","session":")" + paused.Session.String() +
                R"(","ask":{"id":"a1","reason":"approve","payload":{"count":1}},"node":"ask","state":{"count":1,"target":1},)"
                R"("usage":{"input":0,"output":0,"cache_create":0,"cache_read":0,"calls":0}})");

  const std::string ask = R"({"id":"a1","reason":"approve","payload":{"count":1}})";
  EXPECT_THAT(Rows(Log(paused.Session)),
              ElementsAre(Row{"node", "", "", "input", R"({"target":1})", 1},
                          Row{"node", "count", "compute.next", "", "", 2},
                          Row{"node", "route", "branch.case.ready", "", "", 3},
                          Row{"pause", "ask", "", "paused", ask, 4}));
  const std::string id = paused.Session.String();
  std::vector<WorkflowStreamEvent> live = Drained(*stream);
  EXPECT_THAT(Lives(live), ElementsAre(Live{"session", "", "", 0}, Live{"phase", "", "", 1},
                                       Live{"phase", "count", R"({"model":"","node":"count"})", 2},
                                       Live{"phase", "route", R"({"model":"","node":"route"})", 3},
                                       Live{"pause", "ask", ask, 4}));
  for (const auto& e : live) EXPECT_EQ(e.Session, id);
  EXPECT_EQ(live[0].Branch, "");
  EXPECT_EQ(live[1].Branch, "trunk");
  const models::WorkflowSession stored = Stored(paused.Session);
  EXPECT_EQ(stored.Status, models::WorkflowPaused);
  EXPECT_EQ(stored.Ask.ID, "a1");
  EXPECT_EQ(stored.LeaseOwner, "");  // released

  RunRequest resume = Resume(paused.Session, "a1");
  resume.StreamEvents = stream;
  Outcome done = engine.Run(ctx_, resume);
  ASSERT_FALSE(done.Err) << done.Err->message();
  EXPECT_EQ(done.Status, models::WorkflowDone);
  EXPECT_EQ(done.Node, "finish");
  EXPECT_FALSE(done.Ask);
  EXPECT_EQ(done.State.String(), R"({"count":1,"target":1,"answer":"\"yes\""})");
  std::vector<WorkflowDurableEvent> log = Log(paused.Session);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_THAT(Rows({log[4], log[5]}),
              ElementsAre(Row{"decision", "ask", "pause.done", "ok", R"({"ask_id":"a1","approver":"ada","body":"yes"})", 5},
                          Row{"node", "finish", "", "done", "", 6}));
  EXPECT_THAT(Lives(Drained(*stream)),
              ElementsAre(Live{"phase", "ask", R"({"model":"","node":"ask"})", 5}, Live{"done", "finish", "", 6}));
  EXPECT_EQ(Stored(paused.Session).Status, models::WorkflowDone);

  // The reads: cursors, and the state the log folds to.
  const models::WorkflowAccess access = models::ByOwner{std::string(kPrincipal)};
  EXPECT_EQ(engine.DurableEvents(ctx_, access, paused.Session, 0)->size(), 6u);
  EXPECT_THAT(*engine.DurableEvents(ctx_, access, paused.Session, 6), IsEmpty());
  auto negative = engine.DurableEvents(ctx_, access, paused.Session, -1);
  ASSERT_FALSE(negative.ok());
  EXPECT_TRUE(Is(negative.error(), ErrInvalidEventCursor));
  EXPECT_EQ(negative.error().message(), "invalid workflow event cursor");
  EXPECT_EQ(engine.State(ctx_, access, paused.Session)->String(), done.State.String());
}

TEST_F(EngineTest, ASubscriberSeesTheRunLiveAndDropsRepeatsBySeq) {
  Engine& engine = TripEngine();
  // Subscribe needs the id: run once to pause, subscribe, then resume.
  Outcome paused = engine.Run(ctx_, Start());
  ASSERT_FALSE(paused.Err);
  Subscription sub = engine.Subscribe(paused.Session);
  ASSERT_FALSE(engine.Run(ctx_, Resume(paused.Session, "a1")).Err);
  EXPECT_THAT(Lives(Drained(*sub.events)),
              ElementsAre(Live{"phase", "ask", R"({"model":"","node":"ask"})", 5}, Live{"done", "finish", "", 6}));
  sub.stop();
  sub.stop();
  EXPECT_TRUE(sub.events->Closed());
}

TEST_F(EngineTest, NewNamesWhatIsMissingInOrder) {
  Config none;
  EXPECT_EQ(Engine::New(none).error().message(), "workflows: New needs a store");
  Config no_models = BaseConfig();
  no_models.Models = nullptr;
  EXPECT_EQ(Engine::New(no_models).error().message(), "workflows: New needs a model registry");
  Config no_owner = BaseConfig("");
  EXPECT_EQ(Engine::New(no_owner).error().message(), "workflows: New needs an owner to lease sessions as");
}

TEST_F(EngineTest, RegisterRefusesADuplicateAndKeepsTheFirst) {
  Engine& engine = TripEngine(TripGraph("g", 1));
  Status again = Register<Trip>(engine, TripGraph("g", 9), DecodeTrip, "second");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), R"(workflows: graph "g" is already registered)");
  ASSERT_EQ(engine.Catalog().size(), 1u);
  EXPECT_EQ(engine.Catalog()[0].Version, 1);
  EXPECT_EQ(engine.Catalog()[0].Description, "counts a trip");
  Status no_decode = Register<Trip>(engine, TripGraph("h"), nullptr, "");
  EXPECT_EQ(no_decode.error().message(), "workflows: graph h needs a Decode for its run input");
}

TEST_F(EngineTest, CatalogIsSortedByName) {
  Engine& engine = TripEngine(TripGraph("zeta"));
  ASSERT_TRUE(Register<Trip>(engine, TripGraph("alpha"), DecodeTrip, "").ok());
  ASSERT_TRUE(Register<Trip>(engine, TripGraph("mid"), DecodeTrip, "").ok());
  std::vector<std::string> names;
  for (const GraphInfo& info : engine.Catalog()) names.push_back(info.Name);
  EXPECT_THAT(names, ElementsAre("alpha", "mid", "zeta"));
}

TEST_F(EngineTest, CheckNodeTableJoinsOneErrorPerUnregisteredRowInTableOrder) {
  Config config = BaseConfig();
  config.NodeTable = {{.Graph = "lost", .Node = "b"}, {.Graph = "g", .Node = "x"}, {.Graph = "lost", .Node = "a"}};
  Engine& engine = NewEngine(config);
  Status checked = engine.CheckNodeTable();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(),
            "workflows: the node table names node b of graph lost, which is not registered\n"
            "workflows: the node table names node x of graph g, which is not registered\n"
            "workflows: the node table names node a of graph lost, which is not registered");
}

TEST_F(EngineTest, RunRefusesWithoutActorOrTrigger) {
  Engine& engine = TripEngine();
  RunRequest no_actor = Start();
  no_actor.Actor = models::Actor();
  EXPECT_EQ(engine.Run(ctx_, no_actor).Err->message(), "workflows: Run needs the run's Actor");
  RunRequest no_trigger = Start();
  no_trigger.Trigger = std::monostate{};
  EXPECT_THAT(engine.Run(ctx_, no_trigger).Err->message(), HasSubstr("workflows: nil or unknown trigger"));
  Outcome unknown = engine.Run(ctx_, Start(R"({})", "nope"));
  EXPECT_TRUE(Is(*unknown.Err, ErrUnknownGraph));
  EXPECT_EQ(unknown.Err->message(),
            R"(workflows: "nope" is unavailable; restart the request with a current workflow: workflows: graph is not registered)");
}

TEST_F(EngineTest, ResumeChecksStatusAskAndVersionBeforeAnyLease) {
  Engine& engine = TripEngine();
  Outcome paused = engine.Run(ctx_, Start());
  ASSERT_FALSE(paused.Err);

  Outcome stale = engine.Run(ctx_, Resume(paused.Session, "a9"));
  ASSERT_TRUE(stale.Err);
  EXPECT_TRUE(Is(*stale.Err, ErrStaleAsk));
  EXPECT_EQ(stale.Err->message(), "workflows: session " + paused.Session.String() +
                                      R"( is waiting on ask "a1", not "a9": workflows: decision does not answer the current ask)");
  EXPECT_EQ(Stored(paused.Session).LeaseOwner, "");
  EXPECT_TRUE(Stored(paused.Session).Status == models::WorkflowPaused);

  Outcome cont = engine.Run(ctx_, Continue(paused.Session));
  EXPECT_TRUE(Is(*cont.Err, ErrNotControlPaused));

  // A running session is not paused.
  auto running = raw_->Create(ctx_, {scope_, std::string(kPrincipal), "free", "g", 1});
  Outcome busy = engine.Run(ctx_, Resume(*running, "a1"));
  EXPECT_TRUE(Is(*busy.Err, ErrNotPaused));
  EXPECT_EQ(busy.Err->message(), "workflows: session " + running->String() +
                                     " is running: workflows: session is not paused");
}

TEST_F(EngineTest, AnOlderGraphVersionCannotResumeButItsStateStillFolds) {
  const WorkflowSessionID id =
      StoredSession({Input(), Ev("node", "count", "compute.next"), Ev("node", "route", "branch.case.ready"),
                     Ev("pause", "ask", "", "paused")},
                    "ask", {.ID = "a1"}, "g", 3);
  Engine& engine = TripEngine(TripGraph("g", 4));
  Outcome out = engine.Run(ctx_, Resume(id, "a1"));
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(Is(*out.Err, ErrGraphChanged));
  EXPECT_EQ(out.Err->message(),
            "workflows: session was created by g v3, this build has v4: workflows: graph version changed");
  auto state = engine.State(ctx_, models::ByOwner{std::string(kPrincipal)}, id);
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(state->String(), R"({"count":1,"target":1})");
}

TEST_F(EngineTest, DrainReturnsAtOnceWhenIdleAndTheContextsErrorWhenASegmentOutlastsIt) {
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  Engine& engine = TripEngine(TripGraph("g", 1, [&](Trip t) -> Result<Trip> {
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.Count += 1;
    return t;
  }));
  EXPECT_TRUE(engine.Drain(ctx_).ok());
  std::thread runner([&] { (void)engine.Run(ctx_, Start()); });
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  auto [bounded, cancel] = Context::WithTimeout(ctx_, std::chrono::milliseconds(50));
  Status drained = engine.Drain(bounded);
  ASSERT_FALSE(drained.ok());
  EXPECT_TRUE(Is(drained.error(), ErrDeadlineExceeded));
  cancel(std::nullopt);
  release = true;
  runner.join();
  EXPECT_TRUE(engine.Drain(ctx_).ok());
}

}  // namespace
}  // namespace ot::workflows::testing
