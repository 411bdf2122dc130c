// Control of sessions from outside their runs, on the test server.
#include "agentics/workflows/engine_fixture_test.h"

namespace ot::workflows::testing {
namespace {

using ::testing::HasSubstr;

// Exercises Engine::Control on sessions in two situations: paused ones seeded into the store by
// PausedOnAsk, and a running one held inside its step by a Gate while engine.Run blocks on a
// second thread. Each test compares the Outcome that Control returns with what was stored, so a
// reply that does not match the session or its log fails. In the threaded tests the order matters:
// wait for the gate to be entered, look up the session, send the request, open the gate, join, and
// only then read the run's outcome.
class ControlTest : public EngineTest {
 protected:
  ControlRequest Request(const WorkflowSessionID& id, ControlAction action) {
    return ControlRequest{.Session = id, .Actor = actor_, .Action = action};
  }
  // Gives the first running session of the test principal, or an empty ID when there is none. Call
  // it once the gate has been entered, since before that the session may not exist yet.
  WorkflowSessionID OnlyRunning() {
    auto sessions = raw_->Sessions(ctx_, models::ByOwner{std::string(kPrincipal)}, {});
    for (const auto& s : *sessions) {
      if (s.Status == models::WorkflowRunning) return s.ID;
    }
    return {};
  }
  // Seeds four events, the last being the pause on ask "a1" at node "ask". Tests count from these
  // four: an unchanged log has size 4, and the first new event is the fifth.
  WorkflowSessionID PausedOnAsk() {
    return StoredSession({Input(), Ev("node", "count", "compute.next"), Ev("node", "route", "branch.case.ready"),
                          Ev("pause", "ask", "", "paused", R"({"id":"a1"})")},
                         "ask", {.ID = "a1"});
  }
};

// Holds a graph step open so a test can act while the run is surely in mid-step. The flags are
// atomic because the test thread and the run's thread share them. The function from Step captures
// this, so the Gate must outlive the run.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  std::function<Result<Trip>(Trip)> Step() {
    return [this](Trip t) -> Result<Trip> {
      entered = true;
      // The wait gives up after ten seconds, so a test that never opens the gate does not leave
      // the step looping for good.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!open && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      t.Count += 1;
      return t;
    };
  }
};

TEST_F(ControlTest, PausingAPausedSessionWritesNothing) {
  Engine& engine = TripEngine();
  const WorkflowSessionID id = PausedOnAsk();
  Outcome out = engine.Control(ctx_, Request(id, RequestPause{}));
  ASSERT_FALSE(out.Err);
  EXPECT_EQ(out.Status, models::WorkflowPaused);
  EXPECT_EQ(out.Node, "ask");
  // Still the four seeded events, and no request is left on the session for a later segment to act
  // on.
  EXPECT_EQ(Log(id).size(), 4u);
  EXPECT_TRUE(Stored(id).Control.empty());
}

TEST_F(ControlTest, APauseOfARunningSessionIsTakenAtItsNextStep) {
  Gate gate;
  Engine& engine = TripEngine(TripGraph("g", 1, gate.Step()));
  // Written by the runner thread and read only after the join, so it needs no lock.
  Outcome run;
  std::thread runner([&] { run = engine.Run(ctx_, Start()); });
  ASSERT_TRUE(Eventually([&] { return gate.entered.load(); }));
  const WorkflowSessionID id = OnlyRunning();
  Outcome asked = engine.Control(ctx_, Request(id, RequestPause{}));
  ASSERT_FALSE(asked.Err) << asked.Err->message();
  // Control does not wait for the pause to happen: it reports the session as still running, with
  // the request merely stored.
  EXPECT_EQ(asked.Status, models::WorkflowRunning);
  EXPECT_EQ(Stored(id).Control, models::WorkflowControlPause);
  EXPECT_TRUE(Log(id).empty());
  gate.open = true;
  runner.join();
  EXPECT_EQ(run.Status, models::WorkflowPaused);
  // The gated step was allowed to finish, and the pause was taken before the following node, which
  // is where a resume picks up.
  EXPECT_EQ(run.Node, "route");
  EXPECT_EQ(Log(id).back().Kind, models::WorkflowEventControl);
  EXPECT_EQ(Log(id).back().Status, "paused");
  // Paused by request: a resume through Control continues it.
  Outcome resumed = engine.Control(ctx_, Request(id, RequestResume{}));
  ASSERT_FALSE(resumed.Err) << resumed.Err->message();
  // Paused once more, but now by the graph's own ask. The status alone cannot tell the two pauses
  // apart; the Ask in the outcome can, as SuspendControl leaves it unset.
  EXPECT_EQ(resumed.Status, models::WorkflowPaused);
  ASSERT_TRUE(resumed.Ask);
}

TEST_F(ControlTest, ACancelOfARunningSessionCutsItShortAndAPauseAfterItKeepsTheCancel) {
  Gate gate;
  Engine& engine = TripEngine(TripGraph("g", 1, gate.Step()));
  Outcome run;
  std::thread runner([&] { run = engine.Run(ctx_, Start()); });
  ASSERT_TRUE(Eventually([&] { return gate.entered.load(); }));
  const WorkflowSessionID id = OnlyRunning();
  ASSERT_FALSE(engine.Control(ctx_, Request(id, RequestCancel{})).Err);
  // This flag belongs to the segment active in this process, and Interrupted reads it to end the
  // run as cancelled.
  EXPECT_TRUE(engine.core()->ActiveOf(id)->cancelled.load());
  ASSERT_FALSE(engine.Control(ctx_, Request(id, RequestPause{})).Err);
  // The later pause is accepted without an error but does not replace the stored cancel.
  EXPECT_EQ(Stored(id).Control, models::WorkflowControlCancel);
  gate.open = true;
  runner.join();
  EXPECT_FALSE(run.Err);
  EXPECT_EQ(run.Status, models::WorkflowCancelled);
  const models::WorkflowSession stored = Stored(id);
  EXPECT_EQ(stored.Status, models::WorkflowCancelled);
  EXPECT_TRUE(stored.Control.empty());
  // A cancelled run must end through Cancel and not FailRun, which would have recorded an error
  // event.
  for (const auto& e : Log(id)) EXPECT_NE(e.Kind, models::WorkflowEventError);
}

TEST_F(ControlTest, ACancelOfAPausedSessionCommitsAndPublishesOneControlEvent) {
  Engine& engine = TripEngine();
  const WorkflowSessionID id = PausedOnAsk();
  // Subscribed before the cancel, so its event is among those drained below.
  Subscription sub = engine.Subscribe(id);
  auto stream = std::make_shared<EventChannel>(8);
  ControlRequest cancel = Request(id, RequestCancel{});
  cancel.StreamEvents = stream;
  Outcome out = engine.Control(ctx_, cancel);
  ASSERT_FALSE(out.Err) << out.Err->message();
  EXPECT_EQ(out.Status, models::WorkflowCancelled);
  EXPECT_EQ(out.Node, "ask");
  std::vector<WorkflowDurableEvent> log = Log(id);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[4].Kind, models::WorkflowEventControl);
  EXPECT_EQ(log[4].Status, "cancelled");
  EXPECT_EQ(log[4].Node, "ask");
  std::vector<WorkflowStreamEvent> live = Drained(*sub.events);
  ASSERT_EQ(live.size(), 1u);
  // The live event carries the sequence number of the fifth durable one.
  EXPECT_EQ(live[0].Seq, 5);
  EXPECT_EQ(live[0].Kind.String(), "control");
  EXPECT_EQ(live[0].Branch, "");
  EXPECT_EQ(live[0].Payload.String(), R"({"action":"cancelled"})");
  // The request's stream is for a resume's segment. A cancel of a paused session runs none, so
  // nothing arrives here.
  EXPECT_TRUE(Drained(*stream).empty());
  EXPECT_EQ(Stored(id).Status, models::WorkflowCancelled);
  EXPECT_EQ(Stored(id).LeaseOwner, "");
  sub.stop();

  // A finished session cannot be controlled.
  Outcome again = engine.Control(ctx_, Request(id, RequestPause{}));
  ASSERT_TRUE(again.Err);
  EXPECT_TRUE(Is(*again.Err, ErrCannotControl));
  EXPECT_EQ(again.Err->message(), "workflows: session " + id.String() +
                                      " is cancelled: workflows: session cannot be controlled in its current state");
}

TEST_F(ControlTest, ACancelOfAPausedSessionAnotherProcessHoldsIsBusy) {
  Engine& engine = TripEngine();
  const WorkflowSessionID id = PausedOnAsk();
  // Another owner takes the lease for a minute, far longer than the test needs.
  ASSERT_TRUE(*raw_->AcquireLease(ctx_, id, "other/2", std::chrono::seconds(60)));
  Outcome out = engine.Control(ctx_, Request(id, RequestCancel{}));
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(Is(*out.Err, ErrSessionBusy));
  EXPECT_EQ(Stored(id).Status, models::WorkflowPaused);
}

TEST_F(ControlTest, ACancelRacingTheRunsOwnPauseCancelsThePausedSession) {
  Engine& engine = TripEngine();
  auto id = *raw_->Create(ctx_, {scope_, std::string(kPrincipal), "free", "g", 1});
  // The hook sees the request before the store does. By suspending the session at that moment it
  // makes Control store a cancel request on a session that is no longer running, so Control has to
  // cancel it as a paused one.
  store_->fail_advance = [&](const WorkflowSessionID& target,
                             const models::WorkflowTransition& t) -> std::optional<Error> {
    if (std::holds_alternative<models::WorkflowRequestControl>(t)) {
      // The run pauses itself just before the cancel is stored.
      EXPECT_TRUE(raw_->Advance(ctx_, target, models::WorkflowSuspend{{}, "route", {Input()}, std::nullopt}).ok());
    }
    // No failure is injected: the original call goes on, against the session that is now paused.
    return std::nullopt;
  };
  Outcome out = engine.Control(ctx_, Request(id, RequestCancel{}));
  ASSERT_FALSE(out.Err) << out.Err->message();
  EXPECT_EQ(out.Status, models::WorkflowCancelled);
  EXPECT_EQ(Stored(id).Status, models::WorkflowCancelled);
  EXPECT_EQ(Log(id).back().Status, "cancelled");
}

TEST_F(ControlTest, RefusalsNameTheirReason) {
  Engine& engine = TripEngine();
  const WorkflowSessionID asking = PausedOnAsk();
  Outcome resume = engine.Control(ctx_, Request(asking, RequestResume{}));
  // This session waits on an ask, which takes a ResumeRun with a decision, as in the next step.
  // Control's resume carries no answer.
  EXPECT_TRUE(Is(*resume.Err, ErrNotControlPaused));

  Outcome finished = engine.Run(ctx_, Resume(asking, "a1"));
  ASSERT_EQ(finished.Status, models::WorkflowDone);
  Outcome done = engine.Control(ctx_, Request(asking, RequestCancel{}));
  ASSERT_TRUE(done.Err);
  EXPECT_TRUE(Is(*done.Err, ErrCannotControl));
  EXPECT_THAT(done.Err->message(), HasSubstr(" is done: "));

  ControlRequest no_actor = Request(asking, RequestPause{});
  no_actor.Actor = models::Actor();
  // The session is already done here, yet the error is about the Actor, so that check comes before
  // the one on the session's state.
  EXPECT_EQ(engine.Control(ctx_, no_actor).Err->message(), "workflows: Control needs the caller's Actor");
  EXPECT_THAT(engine.Control(ctx_, Request(asking, std::monostate{})).Err->message(),
              HasSubstr("workflows: nil or unknown control action"));
}

}  // namespace
}  // namespace ot::workflows::testing
