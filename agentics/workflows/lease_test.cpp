// Leases, the active table, the bus and the faults around them: a lost lease, a segment's
// time limit, a lease never taken, a final commit that failed, and a running engine destroyed.
#include "agentics/workflows/engine_fixture_test.h"

namespace ot::workflows::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A compute step that waits until the test lets it go (or ten seconds pass).
struct Latch {
  // Set on the thread that runs the step. Once it is true, the session exists, its lease is taken
  // and the segment is inside the step.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  // The returned function keeps a pointer to this latch, so the latch must outlive any run of the
  // graph. The tests declare it before the engine and join the runner before it goes.
  std::function<Result<Trip>(Trip)> Step() {
    return [this](Trip t) -> Result<Trip> {
      entered = true;
      // The limit keeps a failed test from hanging. When it passes, the step goes on as if it had
      // been released and reports no error.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      t.Count += 1;
      return t;
    };
  }
};

class LeaseTest : public EngineTest {
 protected:
  // A session paused on ask "a1" at "ask", as a start leaves it.
  WorkflowSessionID PausedOnAsk() {
    // These four events make the stored seq 4, which a later lease continues from. The ask's ID
    // stands both in the pause event and in the stored ask, and Resume has to name it.
    return StoredSession({Input(), Ev("node", "count", "compute.next"), Ev("node", "route", "branch.case.ready"),
                          Ev("pause", "ask", "", "paused", R"({"id":"a1"})")},
                         "ask", {.ID = "a1"});
  }
  // Run hands out the session's ID only when it returns, so a test that looks at a segment in
  // progress finds it here. It gives the first running session, so it needs a test with just one,
  // and an empty ID when there is none.
  WorkflowSessionID OnlyRunning() {
    auto sessions = raw_->Sessions(ctx_, models::ByOwner{std::string(kPrincipal)}, {});
    EXPECT_TRUE(sessions.ok());
    for (const auto& s : *sessions) {
      if (s.Status == models::WorkflowRunning) return s.ID;
    }
    return {};
  }
};

TEST_F(LeaseTest, AHeldLeaseOfAnyOwnerGivesSessionBusyAndLeavesNoActiveEntry) {
  Engine& engine = TripEngine();
  // "host/1" is the owner name this engine uses itself. A live lease under its own name refuses it
  // just like a foreign one, so taking a lease is not re-entrant.
  for (std::string_view holder : {"other/2", "host/1"}) {
    const WorkflowSessionID id = PausedOnAsk();
    ASSERT_TRUE(*raw_->AcquireLease(ctx_, id, holder, std::chrono::seconds(60)));
    Outcome out = engine.Run(ctx_, Resume(id, "a1"));
    ASSERT_TRUE(out.Err) << holder;
    EXPECT_TRUE(Is(*out.Err, ErrSessionBusy));
    EXPECT_EQ(out.Err->message(),
              "workflows: session " + id.String() + ": workflows: session is already running");
    // The refused run removed the entry it had made; one left behind would make this process
    // refuse the session even after the lease is free.
    EXPECT_EQ(engine.core()->ActiveOf(id), nullptr);
    EXPECT_EQ(Stored(id).Status, models::WorkflowPaused);
  }
}

TEST_F(LeaseTest, ASecondActivationOfARunningSessionFailsAndKeepsTheFirstEntry) {
  Latch latch;
  Engine& engine = TripEngine(TripGraph("g", 1, latch.Step()));
  // A segment running here, then a second activation.
  Outcome first;
  std::thread runner([&] { first = engine.Run(ctx_, Start()); });
  // Without this wait the second activation could come before the first and win.
  ASSERT_TRUE(Eventually([&] { return latch.entered.load(); }));
  const WorkflowSessionID id = OnlyRunning();
  std::shared_ptr<ActiveRun> entry = engine.core()->ActiveOf(id);
  ASSERT_NE(entry, nullptr);
  auto second = engine.core()->Activate(ctx_, id);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), ErrSessionBusy));
  // The same pointer as before: the failed activation neither replaced nor removed the entry of
  // the running segment.
  EXPECT_EQ(engine.core()->ActiveOf(id), entry);
  latch.release = true;
  runner.join();
  EXPECT_EQ(first.Status, models::WorkflowPaused);

  // An activation first, then a segment of the same session.
  auto held = engine.core()->Activate(ctx_, first.Session);
  ASSERT_TRUE(held.ok());
  Outcome refused = engine.Run(ctx_, Resume(first.Session, "a1"));
  ASSERT_TRUE(refused.Err);
  EXPECT_TRUE(Is(*refused.Err, ErrSessionBusy));
  EXPECT_EQ(engine.core()->ActiveOf(first.Session), held->second);
  // An empty owner shows the order of the checks: the active table is asked first, and the lease
  // is not touched when it refuses.
  EXPECT_EQ(Stored(first.Session).LeaseOwner, "");  // refused before the lease
  engine.core()->Deactivate(first.Session, held->second);
  // With the entry gone the same answer is accepted, so the refused attempt did not use up the
  // ask.
  EXPECT_FALSE(engine.Run(ctx_, Resume(first.Session, "a1")).Err);
}

TEST_F(LeaseTest, TwoEnginesWithDifferentOwnersOverOneDatabaseBehaveAsTwoProcesses) {
  Latch latch;
  Engine& first = TripEngine(TripGraph("g", 1, latch.Step()));
  // The engines share the database but not their active tables, so only the lease keeps them
  // apart.
  Engine& second = TripEngine(TripGraph(), BaseConfig("host/2"));
  const WorkflowSessionID paused = PausedOnAsk();
  ASSERT_TRUE(*raw_->AcquireLease(ctx_, paused, "host/1", std::chrono::seconds(60)));
  EXPECT_TRUE(Is(*second.Run(ctx_, Resume(paused, "a1")).Err, ErrSessionBusy));
  // A release names its owner. Once it is done, the second engine can resume without waiting for
  // the 60 seconds to pass.
  ASSERT_TRUE(raw_->ReleaseLease(ctx_, paused, "host/1").ok());
  Outcome done = second.Run(ctx_, Resume(paused, "a1"));
  ASSERT_FALSE(done.Err) << done.Err->message();
  EXPECT_EQ(done.Status, models::WorkflowDone);

  // While the first engine runs a segment, the second sees its lease.
  Outcome running;
  std::thread runner([&] { running = first.Run(ctx_, Start()); });
  ASSERT_TRUE(Eventually([&] { return latch.entered.load(); }));
  const WorkflowSessionID id = OnlyRunning();
  EXPECT_EQ(Stored(id).LeaseOwner, "host/1");
  // A lease held by someone else is an ordinary false and not an error, which is why the result
  // can be dereferenced.
  EXPECT_FALSE(*raw_->AcquireLease(ctx_, id, "host/2", std::chrono::seconds(60)));
  latch.release = true;
  runner.join();
  EXPECT_EQ(running.Status, models::WorkflowPaused);
  // The first engine gave up its lease when its segment paused, so another process can answer the
  // ask.
  EXPECT_FALSE(second.Run(ctx_, Resume(id, "a1")).Err);
}

TEST_F(LeaseTest, HeldEventsReachALateSubscriberFirstAndACommitAfterCancelStillLands) {
  Engine& engine = TripEngine();
  const WorkflowSessionID id = PausedOnAsk();
  Result<Leased> leased = Lease(engine.core(), ctx_, SegmentCaller{.actor = actor_}, id, {});
  ASSERT_TRUE(leased.ok()) << leased.error().message();
  Session& s = *leased->session;
  // The session goes on from the stored seq, so the two events recorded next become 5 and 6.
  EXPECT_EQ(s.seq, 4);
  // Recording publishes an event but does not store it. Until a commit, the bus holds it, and that
  // is how a subscriber that joins afterwards still gets both.
  s.Record(Ev("node", "x", ""), "phase", PhasePayload("x"));
  s.Record(Ev("node", "y", "", "", R"({"v":1})"), "phase", {});
  Subscription late = engine.Subscribe(id);
  std::vector<WorkflowStreamEvent> held = Drained(*late.events);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].Seq, 5);
  EXPECT_EQ(held[0].Node, "x");
  EXPECT_EQ(held[1].Seq, 6);

  // The run context ends (a cancel); the commit still reaches the store.
  leased->session->active->cancel(std::nullopt);
  ASSERT_TRUE(leased->run.Done());
  // The commit is given the ended context on purpose. Work that is already done must reach the
  // store after a cancel, or its events would be lost.
  ASSERT_TRUE(s.Advance(leased->run, models::WorkflowProgress{"y", s.TakePending(), std::nullopt}).ok());
  EXPECT_EQ(Stored(id).Seq, 6);
  // Once stored, the events are no longer held, so the next subscriber gets nothing from the bus
  // for seq 5 and 6.
  EXPECT_EQ(engine.core()->bus->HeldEvents(id), 0u);
  Subscription after = engine.Subscribe(id);
  EXPECT_THAT(Drained(*after.events), IsEmpty());

  // A cancelled run reads "cancel" without asking the store.
  s.active->cancelled = true;
  EXPECT_EQ(*s.RequestedControl(leased->run), models::WorkflowControlCancel);
  s.Close(ctx_);
  // A second Close does nothing, so more than one cleanup path may call it.
  s.Close(ctx_);
  EXPECT_EQ(Stored(id).LeaseOwner, "");
  EXPECT_EQ(engine.core()->ActiveOf(id), nullptr);
  late.stop();
  after.stop();
}

TEST_F(LeaseTest, ASubscriberThatNeverReadsGetsTheFirst256WhileOthersGetAll) {
  // A bus on its own, with no engine, so the events published below are the only ones.
  std::shared_ptr<Bus> bus = Bus::New();
  const WorkflowSessionID id = PausedOnAsk();
  Subscription idle = bus->Subscribe(id);
  Subscription reader = bus->Subscribe(id);
  std::vector<int64_t> read;
  for (int64_t seq = 1; seq <= 300; ++seq) {
    bus->Publish(id, WorkflowStreamEvent{.Kind = models::WorkflowStreamEventKind("phase"), .Seq = seq});
    // Draining after each publish keeps this subscriber's buffer from filling, so it gets all 300.
    for (const auto& e : Drained(*reader.events)) read.push_back(e.Seq);
  }
  std::vector<WorkflowStreamEvent> kept = Drained(*idle.events);
  // The idle buffer fills at 256 and the 44 events after that are dropped for this subscriber. The
  // oldest are kept, and publishing never waits.
  ASSERT_EQ(kept.size(), kSubscriberBuffer);
  EXPECT_EQ(kept.front().Seq, 1);
  EXPECT_EQ(kept.back().Seq, 256);
  EXPECT_EQ(read.size(), 300u);
  idle.stop();
  // This counts sessions and not subscriptions, so it stays at 1 while the reader is still there.
  EXPECT_EQ(bus->SubscribedSessions(), 1u);
  reader.stop();
  // Stopping twice is allowed, and the count does not go wrong.
  reader.stop();
  EXPECT_EQ(bus->SubscribedSessions(), 0u);
}

TEST_F(LeaseTest, AStopFunctionMayRunAfterTheEngineIsGone) {
  Subscription sub;
  {
    // The engine lives only in this block while the subscription outlives it, so stop must not
    // depend on the engine still being there.
    auto engine = Engine::New(BaseConfig());
    ASSERT_TRUE(engine.ok());
    sub = (*engine)->Subscribe(PausedOnAsk());
  }
  sub.stop();
  EXPECT_TRUE(sub.events->Closed());
}

TEST_F(LeaseTest, ALostLeaseStopsTheRunAtOnceAndCommitsNothingMore) {
  Latch latch;
  Config config = BaseConfig();
  // Renewing every 200 ms against a lease of 2 seconds lets the run notice the loss soon after it
  // happens.
  config.Limits.LeaseTTL = std::chrono::seconds(2);
  config.Limits.RenewEvery = std::chrono::milliseconds(200);
  Engine& engine = TripEngine(TripGraph("g", 1, latch.Step()), config);
  Outcome out;
  std::thread runner([&] { out = engine.Run(ctx_, Start()); });
  ASSERT_TRUE(Eventually([&] { return latch.entered.load(); }));
  const WorkflowSessionID id = OnlyRunning();
  // The shared pointer keeps the entry readable after the run has removed it from the table.
  std::shared_ptr<ActiveRun> active = engine.core()->ActiveOf(id);
  ASSERT_NE(active, nullptr);
  // The lease lapses and another owner takes it; the next renewal finds it gone.
  Sql("UPDATE workflow_sessions SET lease_expires = now() - interval '1 second' WHERE id = $1", {id.String()});
  // The new owner can take the lease only because the update above made it lapse.
  ASSERT_TRUE(*raw_->AcquireLease(ctx_, id, "thief/9", std::chrono::seconds(60)));
  // The step is held until the loss is known, so what follows shows what the run does with a step
  // that finishes after its lease is gone.
  EXPECT_TRUE(Eventually([&] { return active->lease_lost.load(); }));
  latch.release = true;
  runner.join();
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(Is(*out.Err, ErrLeaseLost));
  EXPECT_EQ(out.Status, models::WorkflowFailed);
  // Not even the input was committed: the step's events are dropped as a whole.
  EXPECT_THAT(Log(id), IsEmpty());
  // The ending run did not release a lease that now belongs to another owner.
  EXPECT_EQ(Stored(id).LeaseOwner, "thief/9");
  // The outcome says failed, but the stored session was not completed: it still accepts progress,
  // as the new owner would need.
  EXPECT_TRUE(raw_->Advance(ctx_, id, models::WorkflowProgress{"count", {Input()}, std::nullopt}).ok());
  EXPECT_EQ(Log(id).size(), 1u);
  EXPECT_THAT(LogLines(), ::testing::Contains(HasSubstr("the session lease was lost mid-run")));
}

TEST_F(LeaseTest, ASegmentPastItsTimeLimitFailsAndRecordsWhy) {
  Config config = BaseConfig();
  config.Limits.SegmentTimeout = std::chrono::milliseconds(300);
  Engine& engine = TripEngine(TripGraph("g", 1, [](Trip t) -> Result<Trip> {
                                // The step gets no context and cannot be interrupted, so it sleeps
                                // for twice the limit of 300 ms.
                                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                                return t;
                              }),
                              config);
  Outcome out = engine.Run(ctx_, Start());
  ASSERT_TRUE(out.Err);
  // The caller and the stored session get the same text, with the limit written as it was
  // configured.
  const std::string why = "workflows: session " + out.Session.String() + " exceeded its time limit of 300ms";
  EXPECT_EQ(out.Err->message(), why);
  EXPECT_EQ(out.Status, models::WorkflowFailed);
  EXPECT_EQ(Stored(out.Session).Status, models::WorkflowFailed);
  EXPECT_EQ(Stored(out.Session).Error, why);
  std::vector<WorkflowDurableEvent> log = Log(out.Session);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Kind, models::WorkflowEventError);
}

TEST_F(LeaseTest, ASessionWhoseLeaseCannotBeTakenIsCompletedFailed) {
  Engine& engine = TripEngine();
  std::atomic<int> calls{0};
  store_->fail_acquire = [&]() -> std::optional<Error> {
    // Only the first attempt fails; later ones go through, so the fault does not stand in the way
    // of the cleanup.
    if (calls++ == 0) return Error::New("lease table unavailable");
    return std::nullopt;
  };
  Outcome out = engine.Run(ctx_, Start());
  ASSERT_TRUE(out.Err);
  EXPECT_THAT(out.Err->message(), HasSubstr("workflows: acquiring the lease on "));
  const models::WorkflowSession stored = Stored(out.Session);
  // The session is created before its lease is taken, so the failed start leaves a row behind. It
  // has to be completed here, since a running session that was never leased is not reclaimed by
  // the janitor.
  EXPECT_EQ(stored.Status, models::WorkflowFailed);
  EXPECT_THAT(stored.Error, HasSubstr("lease table unavailable"));
  EXPECT_EQ(Log(out.Session).back().Kind, models::WorkflowEventError);
}

TEST_F(LeaseTest, AFailedFinalCommitKeepsTheLeaseSoItLapsesForTheJanitor) {
  Config config = BaseConfig();
  // A short lease, so that it lapses while the test waits.
  config.Limits.LeaseTTL = std::chrono::seconds(1);
  Engine& engine = TripEngine(TripGraph(), config);
  Outcome paused = engine.Run(ctx_, Start());
  ASSERT_FALSE(paused.Err);
  store_->fail_advance = [](const WorkflowSessionID&, const models::WorkflowTransition& t) -> std::optional<Error> {
    // Only the completion fails. Progress commits still land, so the run gets to its end before it
    // meets the fault.
    if (std::holds_alternative<models::WorkflowComplete>(t)) return Error::New("disk full");
    return std::nullopt;
  };
  Outcome out = engine.Run(ctx_, Resume(paused.Session, "a1"));
  ASSERT_TRUE(out.Err);
  EXPECT_THAT(out.Err->message(), HasSubstr("disk full"));
  EXPECT_EQ(out.Status, models::WorkflowFailed);
  EXPECT_TRUE(out.State.empty());
  // The caller is told the run failed, while the store still says running, because the commit that
  // would have changed it never landed.
  EXPECT_EQ(Stored(paused.Session).Status, models::WorkflowRunning);
  EXPECT_EQ(Stored(paused.Session).LeaseOwner, "host/1");
  // Renewal stopped with the run, so the lease lapses after its second and the session is listed
  // as expired. Had the lease been released instead, there would be no expiry and no janitor would
  // find it.
  EXPECT_TRUE(Eventually([&] {
    auto expired = raw_->ExpiredLeases(ctx_, 10);
    return expired.ok() && expired->size() == 1 && (*expired)[0] == paused.Session;
  }));
}

// A COMMIT without an answer: the stored seq tells whether the step landed.
TEST_F(LeaseTest, ACommitInDoubtIsSettledByTheStoredSeq) {
  Engine& engine = TripEngine();
  for (bool lands : {true, false}) {
    // The counter belongs to the closure, so each round starts from 0 and only its first progress
    // commit is left in doubt.
    store_->fail_advance = [&, calls = 0](const WorkflowSessionID& id,
                                          const models::WorkflowTransition& t) mutable -> std::optional<Error> {
      if (!std::holds_alternative<models::WorkflowProgress>(t) || calls++ > 0) return std::nullopt;
      if (lands) {
        // Stores the step for real and then reports no answer, like a connection lost after the
        // commit. In the other round nothing is stored, but the engine sees the same error.
        EXPECT_TRUE(raw_->Advance(ctx_, id, t).ok());
      }
      return Error::From(models::ErrWorkflowCommitInDoubt);
    };
    Outcome out = engine.Run(ctx_, Start());
    if (lands) {
      ASSERT_FALSE(out.Err) << out.Err->message();
      EXPECT_EQ(out.Status, models::WorkflowPaused);
      // The input, two nodes and the pause, once each: the step in doubt was recognised as stored
      // and not written again.
      EXPECT_EQ(Log(out.Session).size(), 4u);
    } else {
      ASSERT_TRUE(out.Err);
      EXPECT_TRUE(Is(*out.Err, models::ErrWorkflowCommitInDoubt));
      EXPECT_EQ(Stored(out.Session).Status, models::WorkflowRunning);
      EXPECT_EQ(Stored(out.Session).LeaseOwner, "host/1");  // left to lapse for the janitor
    }
  }
  // The hook refers to variables of the finished loop, so it must not be called after it.
  store_->fail_advance = nullptr;
}

TEST_F(LeaseTest, RecordedErrorsMaskTheRunsKeys) {
  const std::string secret = "sk-live-0123456789abcdef";
  Engine& engine = TripEngine(TripGraph("g", 1, [&](Trip) -> Result<Trip> {
    // The error text carries a key, a login in a URL and a query string, each of which has to be
    // gone from what is stored.
    return Fail(Error::New("vendor refused " + secret + " at https://u:p@h.example/x?key=abc, retry"));
  }));
  RunRequest start = Start();
  // The key is handed to this run, so it is one the run knows to mask.
  start.Keys = provider::NewCredentials({provider::APIKey(provider::VendorOpenAI, secret)});
  Outcome out = engine.Run(ctx_, start);
  ASSERT_TRUE(out.Err);
  const models::WorkflowSession stored = Stored(out.Session);
  EXPECT_THAT(stored.Error, Not(HasSubstr(secret)));
  // The words around the key, and the URL's host and path, stay, so the stored error is still of
  // use.
  EXPECT_THAT(stored.Error, HasSubstr("vendor refused "));
  EXPECT_THAT(stored.Error, HasSubstr("at https://h.example/x"));
  EXPECT_THAT(stored.Error, Not(HasSubstr("key=abc")));
  EXPECT_THAT(stored.Error, Not(HasSubstr("u:p")));
  // The key must not turn up in the log either, as the events are stored separately from the
  // session's error.
  for (const auto& e : Log(out.Session)) EXPECT_THAT(e.Result.String(), Not(HasSubstr(secret)));
}

TEST_F(LeaseTest, TheTokenBudgetCountsInputAndOutputTokens) {
  Config config = BaseConfig();
  config.Limits.SegmentTokenBudget = 100;
  Engine& engine = TripEngine(TripGraph(), config);
  Result<Leased> leased = Lease(engine.core(), ctx_, SegmentCaller{.actor = actor_},
                                StoredSession({Input()}, "count"), {});
  ASSERT_TRUE(leased.ok());
  Session& s = *leased->session;
  // 60 + 39 = 99 is under the budget of 100. The 500 cache reads would exceed it if they counted.
  s.billed = provider::Usage{.Input = 60, .Output = 39, .CacheRead = 500};
  EXPECT_FALSE(OverBudget(s));
  s.billed.Output = 40;
  // 60 + 40 = 100: reaching the budget already counts as over.
  EXPECT_TRUE(OverBudget(s));
  EXPECT_EQ(BudgetSpent(s).message(), "workflows: session " + s.id.String() + " spent its token budget of 100 tokens");
  s.Close(ctx_);
}

TEST_F(LeaseTest, DestroyingARunningEngineWaitsForItsSegment) {
  Latch latch;
  auto made = Engine::New(BaseConfig());
  ASSERT_TRUE(made.ok());
  // The test owns this engine itself, so that it can destroy it while a segment is running.
  std::unique_ptr<Engine> engine = std::move(*made);
  ASSERT_TRUE(Register<Trip>(*engine, TripGraph("g", 1, latch.Step()), DecodeTrip, "").ok());
  Outcome out;
  std::thread runner([&] { out = engine->Run(ctx_, Start()); });
  // The segment has to be under way before the destroyer starts, or the runner could call an
  // engine that is already gone.
  ASSERT_TRUE(Eventually([&] { return latch.entered.load(); }));
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    engine.reset();
    destroyed = true;
  });
  // Gives the destructor time to return too early; if it did, the flag would be set by the next
  // line.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed.load());
  // The release comes before both joins, as the destroyer cannot finish before the segment does.
  latch.release = true;
  runner.join();
  destroyer.join();
  // The segment reached its normal pause, so destruction waited for it and did not cancel it.
  EXPECT_EQ(out.Status, models::WorkflowPaused);
  EXPECT_EQ(Stored(out.Session).LeaseOwner, "");
}

TEST_F(LeaseTest, ManyRunsAndSubscribersTogether) {
  Engine& engine = TripEngine();
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      // A start publishes more than its channel may be able to take, and no one reads it, so a run
      // that waited for room would hang here.
      auto stream = std::make_shared<EventChannel>(4);  // too small: events are dropped, never waited on
      RunRequest start = Start();
      start.StreamEvents = stream;
      Outcome paused = engine.Run(ctx_, start);
      // A failed run just leaves its thread without counting, and the total below shows it.
      if (paused.Err) return;
      Subscription sub = engine.Subscribe(paused.Session);
      Outcome finished = engine.Run(ctx_, Resume(paused.Session, "a1"));
      sub.stop();
      if (!finished.Err && finished.Status == models::WorkflowDone) ++done;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 6);
  // Each subscription was stopped by its own thread, so the bus has no session left.
  EXPECT_EQ(engine.core()->bus->SubscribedSessions(), 0u);
}

}  // namespace
}  // namespace ot::workflows::testing
