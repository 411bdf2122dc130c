// Deleting scenarios and recovering the rows an interrupted deployment or deletion left.
#include <future>
#include <thread>

#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

// Checks deletion and recovery by comparing the scenario's row, its folder and the recorded
// events. SetUp gives each test a herd folder with a config and an experiment file. A deletion
// marks the row deleting, removes the folder and then drops the row, so a failure midway leaves a
// row that Recover can finish. To reach such in-between states, the tests swap in a removal that
// fails, hold a seeding open in the admit hook, or write row states directly.
class RemovalTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    Put("acme/dev/herd/herd.yaml", kHerd);
    Put("acme/dev/herd/experiments/default/herd.duckdb", "db");
  }
  // Reads the row with plain SQL, bypassing the service, and fills only the two lifecycle fields.
  // A failed query also gives nullopt, but fails the test first, so it can't pass for a deleted
  // row.
  std::optional<models::Scenario> Row(const models::ScenarioID& id) {
    auto rows = db_->Query(ctx, "SELECT lifecycle_state, lifecycle_error FROM scenarios WHERE id = $1", {id.String()});
    EXPECT_TRUE(rows.ok());
    if (!rows.ok() || rows->empty()) return std::nullopt;
    models::Scenario out;
    out.LifecycleState = models::LifecycleState((*rows)[0].Text(0));
    out.LifecycleError = (*rows)[0].Text(1);
    return out;
  }
  // Makes `folder` impossible to remove: its parent refuses changes.
  std::function<Status(const std::string&)> FailingRemoval() {
    // Fails without touching the disk, so the folder is still there for a later attempt to remove.
    return [](const std::string& folder) -> Status { return Fail("unlinkat " + folder + ": permission denied"); };
  }
};

TEST_F(RemovalTest, DeleteRemovesFolderAndRowAndTellsInOrder) {
  auto experiment = set.Experiments->Create(
      ctx, {.ScenarioID = herd.ID, .Slug = S("default"), .Status = std::string(models::ExperimentReady)});
  ASSERT_THAT(experiment, IsOk());
  ASSERT_THAT(Herd().Delete(ctx), IsOk());
  EXPECT_FALSE(Exists("acme/dev/herd"));
  EXPECT_FALSE(Row(herd.ID).has_value());
  EXPECT_THAT(set.Experiments->ListByParentID(ctx, herd.ID), ::testing::Optional(::testing::IsEmpty()));
  // The order matters as much as the content: the experiment is evicted before its folder goes,
  // and the change is announced only once the folder is removed.
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{
                                   "await " + herd.ID.String(),
                                   "evict " + experiment->ID.String(),
                                   "removing herd",
                                   "removed herd",
                                   "changed " + herd.ID.String() + " removed",
                               }));
}

TEST_F(RemovalTest, DeleteRefusalsChangeNothing) {
  EXPECT_THAT(Herd({.Read = true}).Delete(ctx), StatusIs(models::ErrReadOnly.message()));
  // The lifecycle state stays ready here, so the refusal below comes from the content state alone.
  Force("scenarios", "content_state = 'moving', pending_slug = 'elsewhere'", herd.ID.String());
  EXPECT_THAT(Herd().Delete(ctx), StatusIs(models::ErrContentNotMutable.message()));
  EXPECT_EQ(Row(herd.ID)->LifecycleState, models::LifecycleReady);
  EXPECT_TRUE(Exists("acme/dev/herd/herd.yaml"));
  EXPECT_TRUE(recorder.With("removing").empty());
}

TEST_F(RemovalTest, UnremovableFolderLeavesTheRowDeletingForRecovery) {
  service->SetRemoveAll(FailingRemoval());
  Status deleted = Herd().Delete(ctx);
  ASSERT_FALSE(deleted.ok());
  EXPECT_THAT(deleted.error().message(), StartsWith("deleting scenario content: unlinkat "));
  auto row = Row(herd.ID);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->LifecycleState, models::LifecycleDeleting);
  EXPECT_THAT(row->LifecycleError, StartsWith("deleting scenario content: "));
  // The shortened text covers both "removing" and "removed", so a single entry also shows that no
  // removal was reported as done.
  EXPECT_EQ(recorder.With("remov"), (std::vector<std::string>{"removing herd"}));
  EXPECT_TRUE(recorder.With("changed").empty());

  // The next start finishes the deletion.
  auto fresh = NewService(Deps());
  // The failing removal was set on the other service object only, so this one removes the folder
  // normally.
  ASSERT_THAT(fresh->Recover(ctx), IsOk());
  EXPECT_FALSE(Row(herd.ID).has_value());
  EXPECT_FALSE(Exists("acme/dev/herd"));
}

// Two deletions that both read the row as ready: the compare-and-set lets one through. Both
// wait behind a seeding in progress, so neither can remove the folder under a new experiment.
TEST_F(RemovalTest, ConcurrentDeletesWaitForSeedingAndOneLoses) {
  service->SetRemoveAll(FailingRemoval());  // keep the winner's row "deleting"
  std::promise<void> admitted, release;
  std::shared_future<void> released = release.get_future().share();
  // Runs inside the seeding while it holds the scenario's seeding lock, and keeps it there until
  // the test releases it. The promise can be set only once, so the hook suits a single admission.
  admit_hook = [&] {
    admitted.set_value();
    released.wait();
  };
  std::thread seeding([&] {
    LiveScenario live = Herd();
    auto seeded = live.SeedExperiment(ctx, {}, models::NewActor(auth::NewPrincipal("u-1", auth::TierPro, "a@b.org")));
    EXPECT_THAT(seeded, IsOk());
  });
  admitted.get_future().wait();
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<Status> outcomes(2);
  std::vector<std::thread> deleters;
  for (int i = 0; i < 2; ++i) {
    deleters.emplace_back([&, i] { outcomes[i] = Herd().Delete(ctx); });
  }
  // Both deletions get past their reads and queue for the seeding lock.
  while (recorder.With("await").size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The await event comes before a deletion reaches the lock, so this pause gives both time to get
  // there. A deletion that ignored the lock would then show up as a "removing" event.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(recorder.With("removing").empty());
  release.set_value();
  seeding.join();
  for (auto& t : deleters) t.join();
  // Both deletions fail, for different reasons: the winner moves the row to deleting and then
  // meets the failing removal, while the loser still expects ready and finds deleting. That makes
  // one conflict out of two outcomes.
  int conflicts = 0;
  for (const Status& s : outcomes) {
    ASSERT_FALSE(s.ok());
    if (Is(s.error(), models::ErrLifecycleConflict)) {
      ++conflicts;
      EXPECT_THAT(s.error().message(), HasSubstr("expected ready, found deleting"));
    } else {
      EXPECT_THAT(s.error().message(), StartsWith("deleting scenario content: "));
    }
  }
  EXPECT_EQ(conflicts, 1);
  // The seeded experiment was evicted before the folder went.
  EXPECT_EQ(recorder.With("evict").size(), 1u);
}

TEST_F(RemovalTest, RecoverSettlesCreatingAndDeletingRowsAndGoesOnAfterFailures) {
  models::Scenario creating = NamedScenario(dev, "half", "half", models::LifecycleCreating);  // no folder
  models::Scenario deleting = NamedScenario(dev, "gone", "gone", models::LifecycleDeleting);
  Put("acme/dev/gone/gone.yaml", "x");
  // A deployment that met a folder it had not made leaves the folder alone.
  models::Scenario foreign = NamedScenario(dev, "theirs", "theirs", models::LifecycleCreating);
  Put("acme/dev/theirs/keep.txt", "mine");
  // The prefix in the stored error is what tells recovery to drop this row but keep its folder;
  // the other creating row has no such error.
  ASSERT_THAT(set.Scenarios->RecordLifecycleError(ctx, foreign.ID, models::LifecycleCreating,
                                                  std::string(kForeignFolderPrefix) + "acme/dev/theirs"),
              IsOk());
  // A row whose workbench is gone (the foreign key is dropped so the row can outlive it).
  models::Workbench other = Workbench(Lab("other"), "dev");
  models::Scenario orphan = NamedScenario(other, "orphan", "orphan", models::LifecycleDeleting);
  // The constraint has to go before the workbench is deleted, or the scenario row could not stay
  // behind without its parent.
  ASSERT_THAT(db_->Exec(ctx, "ALTER TABLE scenarios DROP CONSTRAINT scenarios_workbench_id_fkey", {}), IsOk());
  ASSERT_THAT(db_->Exec(ctx, "DELETE FROM workbenches WHERE id = $1", {other.ID.String()}), IsOk());

  Status recovered = service->Recover(ctx);
  ASSERT_FALSE(recovered.ok());
  // Four rows are unsettled but the joined error names only the orphan, so the other three were
  // settled.
  EXPECT_EQ(recovered.error().message(),
            printfmt::Sprintf("recover scenario %s: %s", orphan.ID.String(), models::ErrNotFound.message()));
  EXPECT_TRUE(Is(recovered.error(), models::ErrNotFound));
  EXPECT_FALSE(Row(creating.ID).has_value());
  EXPECT_FALSE(Row(deleting.ID).has_value());
  EXPECT_FALSE(Exists("acme/dev/gone"));
  EXPECT_FALSE(Row(foreign.ID).has_value());
  EXPECT_EQ(Get("acme/dev/theirs/keep.txt"), "mine");
  auto left = Row(orphan.ID);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->LifecycleState, models::LifecycleDeleting);
  // The row stores the bare cause; the "recover scenario" prefix with the id appears only in the
  // returned error.
  EXPECT_EQ(left->LifecycleError, models::ErrNotFound.message());
  // The ready scenario shares the workbench with the recovered rows and must come through
  // untouched.
  EXPECT_EQ(Row(herd.ID)->LifecycleState, models::LifecycleReady);
  EXPECT_TRUE(Exists("acme/dev/herd/herd.yaml"));
}

TEST_F(RemovalTest, RecoverWithNothingUnsettledTouchesNothing) {
  ASSERT_THAT(service->Recover(ctx), IsOk());
  EXPECT_TRUE(recorder.Events().empty());
  EXPECT_TRUE(Exists("acme/dev/herd/herd.yaml"));
}

}  // namespace
}  // namespace ot::labscenario
