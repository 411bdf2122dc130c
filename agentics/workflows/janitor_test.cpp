// The janitor and the parking of interrupted sessions, on the test server.
#include "agentics/workflows/janitor.h"

#include "agentics/workflows/engine_fixture_test.h"

namespace ot::workflows::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests arrange and inspect rows through raw_ and Sql, and use the hooks on store_ to change what
// the janitor meets in the middle of a tick.
class JanitorTest : public EngineTest {
 protected:
  // Leaves a running session that no one has ever leased. With events, one progress commit stores
  // them and puts the session at "count", whatever the events say; without events the log stays
  // empty.
  WorkflowSessionID Running(std::vector<WorkflowDurableEvent> events = {}, std::string graph = "g",
                            int64_t version = 1) {
    auto id = raw_->Create(ctx_, {scope_, std::string(kPrincipal), "free", graph, version});
    EXPECT_TRUE(id.ok());
    if (!events.empty()) {
      EXPECT_TRUE(raw_->Advance(ctx_, *id, models::WorkflowProgress{"count", std::move(events), std::nullopt}).ok());
    }
    return *id;
  }
  // A lease held by a process that stopped renewing it a while ago.
  void Expired(const WorkflowSessionID& id, std::string_view holder = "gone/1") {
    // The lease is taken through the store first, so the row has a holder; the update then only
    // moves the expiry 5 seconds into the past, by the database's clock.
    ASSERT_TRUE(*raw_->AcquireLease(ctx_, id, holder, std::chrono::seconds(60)));
    Sql("UPDATE workflow_sessions SET lease_expires = now() - interval '5 seconds' WHERE id = $1", {id.String()});
  }
  // Completes the session properly, then backdates only finished_at. The completion appends
  // another input event, so the log has rows for retention to delete.
  void FinishedDaysAgo(const WorkflowSessionID& id, int days) {
    ASSERT_TRUE(raw_->Advance(ctx_, id, models::WorkflowComplete{models::WorkflowDone, "", {Input()}, std::nullopt}).ok());
    Sql("UPDATE workflow_sessions SET finished_at = now() - make_interval(days => $2::int) WHERE id = $1",
        {id.String(), std::to_string(days)});
  }
  // The cutoff is 720 hours before this process's clock, while finished_at is set from the
  // database's clock. Tests use 29 and 31 days, so a small difference between the clocks cannot
  // change a result.
  models::Time Before() { return std::chrono::system_clock::now() - kRetention; }
  // A failed listing gives -1, which no expected count can match.
  int CountStatus(const models::WorkflowStatus& status) {
    auto sessions = raw_->Sessions(ctx_, models::ByOwner{std::string(kPrincipal)}, {.Status = {status}});
    return sessions.ok() ? static_cast<int>(sessions->size()) : -1;
  }
};

TEST_F(JanitorTest, AnExpiredRunningSessionIsFailedAndANeverLeasedOneIsLeftAlone) {
  Engine& engine = TripEngine();
  const WorkflowSessionID expired = Running({Input()});
  Expired(expired);
  const WorkflowSessionID never = Running();
  Janitor janitor(engine);
  ASSERT_TRUE(janitor.Sweep(ctx_, Before()).ok());
  const models::WorkflowSession failed = Stored(expired);
  EXPECT_EQ(failed.Status, models::WorkflowFailed);
  EXPECT_EQ(failed.Error, "the process running this session stopped renewing its lease");
  std::vector<WorkflowDurableEvent> log = Log(expired);
  // One event is the input that Running committed, the other is the error appended by the reclaim.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].Kind, models::WorkflowEventError);
  EXPECT_EQ(log[1].Status, "abandoned");
  // The event names no node, although the session stood at "count".
  EXPECT_EQ(log[1].Node, "");
  // With no lease there is no expiry to pass, so the sweep does not take this session for an
  // abandoned one.
  EXPECT_EQ(Stored(never).Status, models::WorkflowRunning);
}

TEST_F(JanitorTest, ATickReclaimsAtMostItsBatch) {
  Engine& engine = TripEngine();
  // 150 is more than one batch and less than two: the first tick fails 100 and the second the
  // remaining 50.
  for (int i = 0; i < 150; ++i) {
    const WorkflowSessionID id = Running();
    ASSERT_TRUE(*raw_->AcquireLease(ctx_, id, "gone/1", std::chrono::seconds(60)));
  }
  // All the leases are expired in one statement, after the loop, so that the whole set is due
  // before the first tick.
  Sql("UPDATE workflow_sessions SET lease_expires = now() - interval '5 seconds' WHERE status = $1", {"running"});
  Janitor janitor(engine, {.Every = std::chrono::seconds(0), .Batch = 0});  // the defaults: 100 a tick
  ASSERT_TRUE(janitor.Sweep(ctx_, Before()).ok());
  EXPECT_EQ(CountStatus(models::WorkflowFailed), 100);
  ASSERT_TRUE(janitor.Sweep(ctx_, Before()).ok());
  EXPECT_EQ(CountStatus(models::WorkflowFailed), 150);
}

TEST_F(JanitorTest, RetentionDeletesOnlySessionsFinishedMoreThan30DaysAgo) {
  Engine& engine = TripEngine();
  const WorkflowSessionID old = Running({Input()});
  FinishedDaysAgo(old, 31);
  const WorkflowSessionID recent = Running({Input()});
  FinishedDaysAgo(recent, 29);
  const WorkflowSessionID running = Running({Input()});
  const WorkflowSessionID paused = StoredSession({Input()}, "count");
  // The unfinished sessions are made 90 days old by creation and update time, which shows that
  // retention goes by finished_at and not by age.
  Sql("UPDATE workflow_sessions SET created_at = now() - interval '90 days', updated_at = now() - interval '90 days' "
      "WHERE id IN ($1, $2)",
      {running.String(), paused.String()});
  Janitor janitor(engine);
  ASSERT_TRUE(janitor.Sweep(ctx_, Before()).ok());
  EXPECT_FALSE(raw_->Session(ctx_, models::ByOwner{std::string(kPrincipal)}, old).ok());
  // The events are counted in their table, because a session that can no longer be read says
  // nothing about rows left behind in its log.
  auto events = db_->QueryRow(ctx_, "SELECT count(*)::text FROM workflow_events WHERE session_id = $1", {old.String()});
  ASSERT_TRUE(events.ok()) << events.error().message();
  EXPECT_EQ(events->Text(0), "0");
  EXPECT_EQ(Stored(recent).Status, models::WorkflowDone);
  EXPECT_EQ(Stored(running).Status, models::WorkflowRunning);
  EXPECT_EQ(Stored(paused).Status, models::WorkflowPaused);
}

TEST_F(JanitorTest, AFailedListingDeletesNothingThatTick) {
  Engine& engine = TripEngine();
  const WorkflowSessionID old = Running({Input()});
  FinishedDaysAgo(old, 31);
  // The hook turns the listing of expired leases into a failure, before any session is reclaimed.
  store_->after_expired = [](const std::vector<WorkflowSessionID>&) -> std::optional<Error> {
    return Error::New("connection reset");
  };
  Janitor janitor(engine);
  Status swept = janitor.Sweep(ctx_, Before());
  ASSERT_FALSE(swept.ok());
  EXPECT_EQ(swept.error().message(), "workflows: listing expired leases: connection reset");
  // At 31 days this session was due for deletion. It is still stored, so the error ended the tick
  // before retention ran.
  EXPECT_EQ(Stored(old).Status, models::WorkflowDone);
}

TEST_F(JanitorTest, AHolderThatRenewsLateKeepsItsSession) {
  Engine& engine = TripEngine();
  const WorkflowSessionID id = Running({Input()});
  Expired(id, "slow/3");
  // The hook runs after the listing and before the janitor tries the lease. The session is
  // therefore on the janitor's list, but its lease is live again when its turn comes. The renewal
  // works on an expired lease because no one else has taken it.
  store_->after_expired = [&](const std::vector<WorkflowSessionID>&) -> std::optional<Error> {
    EXPECT_TRUE(*raw_->RenewLease(ctx_, id, "slow/3", std::chrono::seconds(60)));
    return std::nullopt;
  };
  Janitor janitor(engine);
  ASSERT_TRUE(janitor.Sweep(ctx_, Before()).ok());
  EXPECT_EQ(Stored(id).Status, models::WorkflowRunning);
  EXPECT_EQ(Stored(id).LeaseOwner, "slow/3");
}

TEST_F(JanitorTest, RunSweepsEveryPeriodUntilItsContextEnds) {
  Engine& engine = TripEngine();
  const WorkflowSessionID id = Running({Input()});
  Expired(id);
  Janitor janitor(engine, {.Every = std::chrono::milliseconds(50)});
  auto [ctx, cancel] = Context::WithCancel(ctx_);
  // The thread gets its own copy of the context, and cancelling ends that copy too.
  std::thread task([&, run = ctx] { janitor.Run(run); });
  // EXPECT and not ASSERT: a failure must still reach the cancel and the join, since destroying a
  // joinable std::thread terminates the process.
  EXPECT_TRUE(Eventually([&] { return Stored(id).Status == models::WorkflowFailed; }));
  // The cancel has to come before the join, because Run returns only when its context ends.
  cancel(std::nullopt);
  task.join();
}

class ParkTest : public JanitorTest {
 protected:
  // The same principal that Running creates sessions under, so parking finds them.
  const models::WorkflowAccess access_ = models::ByOwner{std::string(kPrincipal)};
};

TEST_F(ParkTest, InterruptedSessionsAreCancelledFailedOrPausedWhereTheirLogResumes) {
  // Only "g" at version 3 is registered, so the sessions below that name "retired" or version 2
  // cannot be continued.
  Engine& engine = TripEngine(TripGraph("g", 3));
  const WorkflowSessionID cancel = Running({Input(), Ev("node", "count", "compute.next")}, "g", 3);
  // This only stores the request; the session is still running. Its log is the same as that of the
  // resumable one below, so the request alone makes parking cancel it instead of pausing it.
  ASSERT_TRUE(raw_->Advance(ctx_, cancel, models::WorkflowRequestControl{models::WorkflowControlCancel}).ok());
  const WorkflowSessionID gone = Running({Input()}, "retired", 1);
  const WorkflowSessionID older = Running({Input()}, "g", 2);
  const WorkflowSessionID resumable = Running({Input(), Ev("node", "count", "compute.next")}, "g", 3);
  // Parking, unlike a sweep, does not wait for the expiry: the session is paused and its owner
  // cleared although the lease has most of a minute left.
  ASSERT_TRUE(*raw_->AcquireLease(ctx_, resumable, "old/1", std::chrono::seconds(60)));  // held, not expired

  ASSERT_TRUE(engine.ParkInterrupted(ctx_, access_).ok());

  EXPECT_EQ(Stored(cancel).Status, models::WorkflowCancelled);
  EXPECT_EQ(Log(cancel).back().Kind, models::WorkflowEventControl);
  EXPECT_EQ(Log(cancel).back().Status, "cancelled");
  EXPECT_EQ(Log(cancel).back().Node, "count");

  EXPECT_EQ(Stored(gone).Status, models::WorkflowFailed);
  EXPECT_THAT(Stored(gone).Error, StartsWith("the process running this session stopped, and it cannot continue: "
                                             "workflows: \"retired\" is unavailable"));
  EXPECT_EQ(Log(gone).back().Status, "abandoned");
  EXPECT_THAT(Stored(older).Error, HasSubstr("session was created by g v2, this build has v3"));

  const models::WorkflowSession parked = Stored(resumable);
  EXPECT_EQ(parked.Status, models::WorkflowPaused);
  // The place comes from the log and not from the stored node, which is "count": the last event
  // shows "count" done with "compute.next", and "route" follows it.
  EXPECT_EQ(parked.Node, "route");
  // The pause comes from the interruption and not from a question, so there is nothing to answer
  // and Continue is enough below.
  EXPECT_TRUE(parked.Ask.ID.empty());
  EXPECT_EQ(parked.LeaseOwner, "");
  EXPECT_EQ(Log(resumable).back().Result.String(), R"({"action": "paused", "reason": "interrupted"})");
  Outcome continued = engine.Run(ctx_, Continue(resumable));
  ASSERT_FALSE(continued.Err) << continued.Err->message();
  EXPECT_EQ(continued.Status, models::WorkflowPaused);
  // The continued run goes on from "route" and pauses again, this time on a real ask.
  EXPECT_TRUE(continued.Ask);
}

TEST_F(ParkTest, ParkingGoesThroughPagesOf100AndLeavesRunsOfThisProcess) {
  Engine& engine = TripEngine();
  for (int i = 0; i < 250; ++i) Running({Input()});
  const WorkflowSessionID live = Running({Input()});
  // Activation alone, with no segment running, marks the session as belonging to this process.
  auto held = engine.core()->Activate(ctx_, live);
  ASSERT_TRUE(held.ok());
  // Reset here so that only the listings made by parking are counted.
  store_->session_listings = 0;
  ASSERT_TRUE(engine.ParkInterrupted(ctx_, access_).ok());
  // 251 sessions are running, so the pages hold 100, 100 and 51.
  EXPECT_EQ(store_->session_listings.load(), 3);
  EXPECT_EQ(CountStatus(models::WorkflowPaused), 250);
  EXPECT_EQ(Stored(live).Status, models::WorkflowRunning);
  // Takes out the entry that Activate returned, so nothing stays active when the engine goes.
  engine.core()->Deactivate(live, held->second);
}

}  // namespace
}  // namespace ot::workflows::testing
