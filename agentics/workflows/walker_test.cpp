// The walker's loop and endings, and the typed runner's opening of each segment, through Run.
#include "agentics/workflows/engine_fixture_test.h"

#include <nlohmann/json.hpp>

namespace ot::workflows::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Flattens each event to "kind:node:edge", with the status standing in when the edge is empty, so
// one string list can check a whole log. A start event with no node reads "node::input", while a
// finished step reads "node:count:compute.next" and hides its status.
std::vector<std::string> Kinds(const std::vector<WorkflowDurableEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    out.push_back(e.Kind.String() + ":" + e.Node + ":" + (e.Edge.empty() ? e.Status : e.Edge));
  }
  return out;
}

class WalkerTest : public EngineTest {};

// "a" uses up the one allowed step, so the walk fails on the way to "end", although a Done node
// would only have finished the run. The budget is checked before a node is looked at, whatever its
// type.
TEST_F(WalkerTest, TheStepBudgetFailsBeforeTheNextStepEvenAtADoneNode) {
  Builder<Trip> b("g", 1);
  b.Node("a", node::Compute<Trip>{.Run = [](Trip t) -> Result<Trip> { return t; }});
  b.Node("end", node::Done{});
  b.Edge("a", "compute.next", "end");
  b.Start("a");
  b.MaxStep(1);
  Engine& engine = TripEngine(*b.Build());
  Outcome out = engine.Run(ctx_, Start());
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->message(), "graph g exceeded 1 steps");
  EXPECT_EQ(out.Status, models::WorkflowFailed);
  // A failed outcome carries no state, and its node is the last one that ran, not the one the
  // budget kept out.
  EXPECT_TRUE(out.State.empty());
  EXPECT_EQ(out.Node, "a");
  EXPECT_THAT(Kinds(Log(out.Session)), ElementsAre("node::input", "node:a:compute.next", "error:a:error"));
}

// An error result, a thrown std::exception and a thrown value of another type must all come back
// as Outcome.Err, prefixed with graph and node. None may escape Run or leave a "node:count" event
// behind.
TEST_F(WalkerTest, AFailingComputeNodeRecordsNothingForItself) {
  struct Case {
    std::string name;
    std::function<Result<Trip>(Trip)> step;
    std::string message;
  };
  // The int thrown by the last case has no what() to quote, so a fixed message takes its place.
  for (const Case& c : std::vector<Case>{
           {"error", [](Trip) -> Result<Trip> { return Fail(Error::New("bad count")); },
            R"(graph g node "count": bad count)"},
           {"throw", [](Trip) -> Result<Trip> { throw std::runtime_error("kaboom"); },
            R"(graph g node "count": kaboom)"},
           {"throw_anything", [](Trip) -> Result<Trip> { throw 42; },
            R"(graph g node "count": a node function threw an unknown exception)"},
       }) {
    Engine& engine = TripEngine(TripGraph("g", 1, c.step));
    Outcome out = engine.Run(ctx_, Start());
    ASSERT_TRUE(out.Err) << c.name;
    EXPECT_EQ(out.Err->message(), c.message) << c.name;
    EXPECT_EQ(out.Status, models::WorkflowFailed);
    EXPECT_THAT(Kinds(Log(out.Session)), ElementsAre("node::input", "error:count:error")) << c.name;
    // The stored session keeps the same text that the caller got, prefix included.
    EXPECT_EQ(Stored(out.Session).Error, c.message);
    EXPECT_EQ(Stored(out.Session).Status, models::WorkflowFailed);
  }
}

// The request arrives through the store while "count" is running. That step still completes and is
// logged, and the walker acts on the request before it starts "route".
TEST_F(WalkerTest, AStoredPauseRequestPausesBeforeTheNodeAndTheContinuationRunsItFirst) {
  // exchange returns the old value, so only the first run of the node asks for a pause; a later
  // run would just count.
  std::atomic<bool> asked{false};
  // Set inside the node function, so a non-null pointer later proves that the request was really
  // made. Both variables live outside the lambda because it captures by reference.
  WorkflowSessionID* seen = nullptr;
  WorkflowSessionID id;
  Engine& engine = TripEngine(TripGraph("g", 1, [&](Trip t) -> Result<Trip> {
    // The user asks for a pause while the count runs.
    if (!asked.exchange(true)) {
      // The node function is given only the trip, so it finds its own session through the owner.
      // Taking the first entry relies on this test having started just one run for that principal.
      auto sessions = raw_->Sessions(ctx_, models::ByOwner{std::string(kPrincipal)}, {});
      id = (*sessions)[0].ID;
      seen = &id;
      // EXPECT and not ASSERT: a fatal assertion returns void, which does not compile in a lambda
      // that returns Result<Trip>.
      EXPECT_TRUE(raw_->Advance(ctx_, id, models::WorkflowRequestControl{models::WorkflowControlPause}).ok());
    }
    t.Count += 1;
    return t;
  }));
  Outcome paused = engine.Run(ctx_, Start());
  ASSERT_FALSE(paused.Err) << paused.Err->message();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(paused.Status, models::WorkflowPaused);
  // The node is the next one to run, not the one that was running when the request came in.
  EXPECT_EQ(paused.Node, "route");
  // A requested pause puts no question to the user, unlike the stop at "ask" further down.
  EXPECT_FALSE(paused.Ask);
  EXPECT_EQ(paused.State.String(), R"({"count":1,"target":1})");
  EXPECT_THAT(Kinds(Log(id)), ElementsAre("node::input", "node:count:compute.next", "control:route:paused"));
  EXPECT_EQ(Log(id).back().Result.String(), R"({"action": "paused"})");
  EXPECT_EQ(Stored(id).Node, "route");

  // A decision cannot continue it; a continue does, at "route".
  EXPECT_TRUE(Is(*engine.Run(ctx_, Resume(id, "a1")).Err, ErrNotPaused));
  Outcome resumed = engine.Run(ctx_, Continue(id));
  ASSERT_FALSE(resumed.Err) << resumed.Err->message();
  EXPECT_EQ(resumed.Status, models::WorkflowPaused);
  EXPECT_EQ(resumed.Ask->ID, "a1");
  // "count" appears once: the continuation picks up at "route" and does not repeat the finished
  // step. The second paused status comes from the pause node and is logged as "pause", not
  // "control".
  EXPECT_THAT(Kinds(Log(id)),
              ElementsAre("node::input", "node:count:compute.next", "control:route:paused", "control:route:resumed",
                          "node:route:branch.case.ready", "pause:ask:paused"));
}

// Cancelling is an ending and not a failure: Err stays empty and the state is returned, including
// the count made by the step during which the request came in.
TEST_F(WalkerTest, AStoredCancelEndsTheRunCancelledWithItsState) {
  Engine& engine = TripEngine(TripGraph("g", 1, [&](Trip t) -> Result<Trip> {
    auto sessions = raw_->Sessions(ctx_, models::ByOwner{std::string(kPrincipal)}, {});
    EXPECT_TRUE(
        raw_->Advance(ctx_, (*sessions)[0].ID, models::WorkflowRequestControl{models::WorkflowControlCancel}).ok());
    t.Count += 1;
    return t;
  }));
  Outcome out = engine.Run(ctx_, Start());
  ASSERT_FALSE(out.Err);
  EXPECT_EQ(out.Status, models::WorkflowCancelled);
  EXPECT_EQ(out.State.String(), R"({"count":1,"target":1})");
  EXPECT_EQ(Stored(out.Session).Status, models::WorkflowCancelled);
  // As with a pause, the control event names "route", the node that was about to run.
  EXPECT_THAT(Kinds(Log(out.Session)), ElementsAre("node::input", "node:count:compute.next", "control:route:cancelled"));
}

TEST_F(WalkerTest, TheElseBranchRoutesAndIsRecorded) {
  Engine& engine = TripEngine();
  // With target 2 the first count gives 1, which is below 2, so the else edge leads back to
  // "count". The second gives 2 and takes the "ready" case to the pause.
  Outcome out = engine.Run(ctx_, Start(R"({"target":2})"));
  ASSERT_FALSE(out.Err);
  EXPECT_THAT(Kinds(Log(out.Session)),
              ElementsAre("node::input", "node:count:compute.next", "node:route:branch.else", "node:count:compute.next",
                          "node:route:branch.case.ready", "pause:ask:paused"));
}

// Covers what happens around the walk: decoding the input, pinning the prompt set, and checking
// that the stored session and its log agree before a segment goes on.
class TypedTest : public EngineTest {
 protected:
  // The trip graph with a call node that is never reached when the target is met at once; its
  // instructions pin a prompt set.
  static graph::Graph<Trip> WithInstructions() {
    Builder<Trip> b("g", 1);
    b.Node("count", node::Compute<Trip>{.Run = [](Trip t) -> Result<Trip> {
             t.Count += 1;
             return t;
           }});
    // With a target of 1 the first count already satisfies this case, so the walk goes straight to
    // "ask" and makes no model call.
    b.Node("route", node::Branch<Trip>{.Cases = {{.Name = "ready", .When = [](Trip t) { return t.Count >= t.Target; }}}});
    // "ot-a" is named twice here and once more in "again", so the tests can tell whether names are
    // merged within a node and across nodes.
    b.Node("talk", node::Call<Trip>{.Instructions = {"ot-a", "ot-b", "ot-a"}});
    b.Node("again", node::Call<Trip>{.Instructions = {"ot-a"}});
    b.Node("ask", node::Pause<Trip>{.Present = [](Trip t) -> Result<node::Ask> {
                                      // The ID follows the count: a count of 1 gives "a1", the ID
                                      // that KeyedResume answers.
                                      return node::Ask{.ID = "a" + std::to_string(t.Count)};
                                    }});
    b.Node("finish", node::Done{});
    b.Edge("count", "compute.next", "route");
    b.Edge("route", "branch.case.ready", "ask");
    b.Edge("route", "branch.else", "talk");
    b.Edge("talk", "call.done", "again");
    b.Edge("again", "call.done", "count");
    b.Edge("ask", "pause.done", "finish");
    b.Start("count");
    return *b.Build();
  }

  // Records the names of each request, so the size of `asked` is the number of calls. The "served"
  // prefix sets its texts apart from the "embedded" fallbacks in the config.
  struct FakePrompts : prompts::Provider {
    std::vector<std::vector<std::string>> asked;
    Result<prompts::Set> ResolveSet(const Context&, const std::vector<prompts::Asset>& assets,
                                    const prompts::Selector&) override {
      std::vector<std::string> names;
      prompts::Set set;
      for (const auto& asset : assets) {
        names.push_back(asset.Name);
        set[asset.Name] = prompts::Value{.Text = "served " + asset.Name, .Name = asset.Name, .Source = "langfuse"};
      }
      asked.push_back(names);
      return set;
    }
  };

  // `resolver` may be null, for the tests that run or register without one.
  Config InstructionConfig(std::shared_ptr<prompts::Provider> resolver) {
    Config config = BaseConfig();
    config.Prompts = std::move(resolver);
    config.PromptAssets = {{.Name = "ot-a", .Fallback = "embedded a"}, {.Name = "ot-b", .Fallback = "embedded b"}};
    config.NodeTable = {
        {.Graph = "g", .Node = "talk", .Provider = provider::VendorOpenAI, .Tier = "fast"},
        {.Graph = "g", .Node = "again", .Provider = provider::VendorOpenAI, .Tier = "fast"},
    };
    for (const provider::Vendor& vendor : {provider::VendorAnthropic, provider::VendorGemini, provider::VendorOpenAI}) {
      config.ModelTable[{vendor, "fast"}] = "m-fast";
    }
    return config;
  }
  RunRequest KeyedStart() {
    RunRequest start = Start();
    start.Keys = provider::NewCredentials({provider::APIKey(provider::VendorOpenAI, "sk-test-00001111")});
    return start;
  }
  // Answers the pause "a1", so it fits only a session that stopped with a count of 1. The request
  // brings its own keys, as the start does.
  RunRequest KeyedResume(const WorkflowSessionID& id) {
    RunRequest resume = Resume(id, "a1");
    resume.Keys = provider::NewCredentials({provider::APIKey(provider::VendorOpenAI, "sk-test-00001111")});
    return resume;
  }
};

// The count is a string where a number is expected. Decoding fails before any node is entered, so
// the error event has an empty node and no "node::input" precedes it.
TEST_F(TypedTest, AnUndecodableInputRecordsNoInputEvent) {
  Engine& engine = TripEngine();
  Outcome out = engine.Run(ctx_, Start(R"({"count":"many"})"));
  ASSERT_TRUE(out.Err);
  EXPECT_THAT(out.Err->message(), StartsWith("decoding g input: "));
  EXPECT_THAT(Kinds(Log(out.Session)), ElementsAre("error::error"));
  EXPECT_EQ(Stored(out.Session).Status, models::WorkflowFailed);
}

TEST_F(TypedTest, AStartPinsEachInstructionOnceBeforeTheWalk) {
  auto resolver = std::make_shared<FakePrompts>();
  Engine& engine = TripEngine(WithInstructions(), InstructionConfig(resolver));
  Outcome out = engine.Run(ctx_, KeyedStart());
  ASSERT_FALSE(out.Err) << out.Err->message();
  // Four mentions over two nodes become one request with two names, in order of first use,
  // although neither call node is reached.
  ASSERT_EQ(resolver->asked.size(), 1u);
  EXPECT_THAT(resolver->asked[0], ElementsAre("ot-a", "ot-b"));
  std::vector<WorkflowDurableEvent> log = Log(out.Session);
  EXPECT_THAT(Kinds(log), ElementsAre("node::input", "node::prompt-set", "node:count:compute.next",
                                      "node:route:branch.case.ready", "pause:ask:paused"));
  // Index 1 is the prompt-set event, logged right after the input and ahead of the first node.
  auto snapshot = nlohmann::json::parse(log[1].Result.String());
  EXPECT_EQ(snapshot["version"], 1);
  EXPECT_EQ(snapshot["prompts"]["ot-b"]["text"], "served ot-b");

  // The resumed segment restores that set, whatever the service serves now.
  Outcome done = engine.Run(ctx_, KeyedResume(out.Session));
  ASSERT_FALSE(done.Err) << done.Err->message();
  // Still one request: the resumed segment took its texts from the log.
  EXPECT_EQ(resolver->asked.size(), 1u);
}

TEST_F(TypedTest, AGraphWithInstructionsNeedsAResolver) {
  // The missing resolver comes to light when the run starts, even though the walk would never
  // reach a call node.
  Engine& engine = TripEngine(WithInstructions(), InstructionConfig(nullptr));
  Outcome out = engine.Run(ctx_, KeyedStart());
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->message(), "graph g has no prompt resolver");
}

TEST_F(TypedTest, RegisterRefusesAnUnknownInstruction) {
  Config config = InstructionConfig(nullptr);
  // "ot-a" is known and "ot-b" is not, so registration itself fails and names the call node that
  // uses it. No run is needed.
  config.PromptAssets = {{.Name = "ot-a"}};
  Engine& engine = NewEngine(config);
  Status registered = Register<Trip>(engine, WithInstructions(), DecodeTrip, "");
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.error().message(), R"(workflows: graph g call talk uses unknown instruction "ot-b")");
}

TEST_F(TypedTest, ALogWithoutAPinnedSetGetsTheEmbeddedTextsBeforeTheDecision) {
  Engine& engine = TripEngine(WithInstructions(), InstructionConfig(std::make_shared<FakePrompts>()));
  // A log written by hand, with no prompt-set event between the input and the first node.
  const WorkflowSessionID id =
      StoredSession({Input(), Ev("node", "count", "compute.next"), Ev("node", "route", "branch.case.ready"),
                     Ev("pause", "ask", "", "paused")},
                    "ask", {.ID = "a1"});
  Outcome out = engine.Run(ctx_, KeyedResume(id));
  ASSERT_FALSE(out.Err) << out.Err->message();
  std::vector<WorkflowDurableEvent> log = Log(id);
  // The set is added on resume, after the stored pause but before the decision, so the log holds
  // it before anything new happens.
  EXPECT_THAT(Kinds(log), ElementsAre("node::input", "node:count:compute.next", "node:route:branch.case.ready",
                                      "pause:ask:paused", "node::prompt-set", "decision:ask:pause.done",
                                      "node:finish:done"));
  // The embedded text wins even though a working resolver is configured, which would have given
  // "served ot-a".
  EXPECT_EQ(nlohmann::json::parse(log[4].Result.String())["prompts"]["ot-a"]["text"], "embedded a");
}

TEST_F(TypedTest, AStoredSnapshotOfAnotherVersionCannotBeResumed) {
  Engine& engine = TripEngine(WithInstructions(), InstructionConfig(std::make_shared<FakePrompts>()));
  // The snapshot is well formed apart from its version, 2, where a fresh start writes 1. The
  // resume fails and the session is stored as failed.
  const WorkflowSessionID id = StoredSession(
      {Input(), Ev("node", "", "", "prompt-set", R"({"version":2,"prompts":{}})"), Ev("node", "count", "compute.next"),
       Ev("node", "route", "branch.case.ready"), Ev("pause", "ask", "", "paused")},
      "ask", {.ID = "a1"});
  Outcome out = engine.Run(ctx_, KeyedResume(id));
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->message(), "unsupported prompt snapshot version 2");
  EXPECT_EQ(Stored(id).Status, models::WorkflowFailed);
}

// The session row and the log each say where a run stands. A log holding just the input resumes at
// the start node "count", which contradicts a row parked at "ask".
TEST_F(TypedTest, ResumeAndContinueCheckWhereTheLogResumes) {
  Engine& engine = TripEngine();
  // Parked at a pause, but the log resumes at the compute node.
  const WorkflowSessionID at_compute = StoredSession({Input()}, "ask", {.ID = "a1"});
  Outcome resumed = engine.Run(ctx_, Resume(at_compute, "a1"));
  ASSERT_TRUE(resumed.Err);
  EXPECT_EQ(resumed.Err->message(), "session " + at_compute.String() +
                                        R"( is parked at "count", which is a compute and not a pause)");
  // Paused by request at "ask", but the log resumes at "count".
  const WorkflowSessionID disagrees = StoredSession({Input()}, "ask");
  Outcome continued = engine.Run(ctx_, Continue(disagrees));
  ASSERT_TRUE(continued.Err);
  // A continue compares the two positions, while the decision above is refused for the type of
  // node the log leads to.
  EXPECT_EQ(continued.Err->message(),
            "session " + disagrees.String() + R"( is parked at "ask" but its log resumes at "count")");
  EXPECT_EQ(Stored(disagrees).Status, models::WorkflowFailed);
  // Without a recorded input there is no state.
  const WorkflowSessionID no_input = StoredSession({Ev("node", "count", "compute.next")}, "route");
  // State is rebuilt from the log, and without the input event there is nothing to start from,
  // even though a later step is recorded.
  auto state = engine.State(ctx_, models::ByOwner{std::string(kPrincipal)}, no_input);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message(), "workflow history has no recorded input");
}

TEST_F(TypedTest, AResumedSessionCountsTurnsFromTheHighestInItsLog) {
  Engine& engine = TripEngine();
  WorkflowDurableEvent pause = Ev("pause", "ask", "", "paused");
  // Only the pause carries a turn, so the 5 expected below can come from nowhere else in the log.
  pause.Turn = 5;
  const WorkflowSessionID id =
      StoredSession({Input(), Ev("node", "count", "compute.next"), Ev("node", "route", "branch.case.ready"), pause},
                    "ask", {.ID = "a1"});
  ASSERT_FALSE(engine.Run(ctx_, Resume(id, "a1")).Err);
  std::vector<WorkflowDurableEvent> log = Log(id);
  // Four stored events plus the decision and the finish; both new ones carry turn 5 and do not
  // start again from zero.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4].Turn, 5);
  EXPECT_EQ(log[5].Turn, 5);
}

}  // namespace
}  // namespace ot::workflows::testing
