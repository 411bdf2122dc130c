// The experiment store against the server.
#include "data/pg/stores/experiment_store.h"

#include <thread>

#include "data/pg/stores/store_fixture_test.h"

namespace ot::stores {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// Whole seconds from one fixed base, so a stored time can be compared exactly and the offset alone
// gives the order: At(-10) comes before At(0), and At(50) is second 1,800,000,050.
models::Time At(int64_t second) { return models::Time(std::chrono::seconds(1'800'000'000 + second)); }

// Gives each test one dev workbench with two scenarios. The second scenario is there to show that
// experiment slugs, lookups and listings are scoped by scenario.
class ExperimentStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    // Parents come first, since each later helper takes the row made before it.
    StoreTest::SetUp();
    lab = Lab("lab");
    dev = Workbench(lab, "dev");
    scenario = Scenario(dev, "growth");
    other = Scenario(dev, "decay");
  }
  // An empty status leaves the choice to Create, which stores "ready". A failed create is only
  // recorded by EXPECT_TRUE, and the test goes on with a default record, so later checks on its ID
  // may fail as well.
  models::ResolvedExperiment Experiment(const models::Scenario& s, std::string_view slug, int64_t created = 0,
                                        std::string status = "") {
    auto e = set.Experiments->Create(
        ctx,
        {.ScenarioID = s.ID, .Slug = S(slug), .SeedCount = 7, .Status = std::move(status), .CreatedAt = At(created)});
    EXPECT_TRUE(e.ok()) << e.error().message();
    return e.value_or(models::ResolvedExperiment{});
  }

  models::Lab lab;
  models::Workbench dev;
  models::Scenario scenario;
  models::Scenario other;
};

TEST_F(ExperimentStoreTest, CreateAndRead) {
  models::ResolvedExperiment e = Experiment(scenario, "default");
  EXPECT_EQ(e.Status, "ready");
  EXPECT_TRUE(e.CatalogFingerprints.empty());
  EXPECT_EQ(e.CreatedAt, At(0));
  EXPECT_EQ(e.LabSlug, S("lab"));
  EXPECT_EQ(e.WorkbenchSlug, S("dev"));
  EXPECT_EQ(e.ScenarioSlug, S("growth"));
  // The decoded map was already seen to be empty. This reads the raw column to show that what is
  // stored is an empty JSON object.
  EXPECT_EQ(db_->QueryRow(ctx, "SELECT catalog_fingerprints FROM experiments")->Text(0), "{}");
  EXPECT_THAT(set.Experiments->Create(ctx, {.ScenarioID = scenario.ID, .Slug = S("default")}),
              StatusIs("laboratory record already exists: experiment default"));
  // The slug just refused in the first scenario is accepted here, so slugs are unique per scenario
  // and not over the whole table.
  Experiment(other, "default");
  auto by_slug = set.Experiments->GetBySlug(ctx, scenario.ID, S("default"));
  ASSERT_THAT(by_slug, IsOk());
  EXPECT_EQ(*by_slug, e);
  // The ID exists, but under the other parent. GetByID matches both, so a wrong parent reads the
  // same as no row.
  auto wrong_scenario = set.Experiments->GetByID(ctx, other.ID, e.ID);
  EXPECT_TRUE(!wrong_scenario && Is(wrong_scenario.error(), models::ErrNotFound));
  // The status is refused by the server, not by a check ahead of the statement, so its ERROR text
  // comes back behind the store's own prefix.
  EXPECT_THAT(set.Experiments->Create(ctx, {.ScenarioID = scenario.ID, .Slug = S("odd"), .Status = "paused"}),
              StatusIs(::testing::StartsWith("experiment repository: creating slug \"odd\": ERROR: new row")));
}

TEST_F(ExperimentStoreTest, TransitionStatusIsACompareAndSet) {
  models::ResolvedExperiment e = Experiment(scenario, "default");
  // An ID with no row gives the conflict error, not ErrNotFound: the transition does not tell an
  // absent row from one in another status.
  EXPECT_THAT(set.Experiments->TransitionStatus(ctx, *models::ParseExperimentID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b"),
                                                "ready", "running", ""),
              StatusIs("experiment status transition conflict"));
  // The expected status is right and only the target is bad. The failure must leave the row in
  // "ready", as the race below starts from there.
  EXPECT_THAT(set.Experiments->TransitionStatus(ctx, e.ID, "ready", "exploded", ""),
              StatusIs(::testing::HasSubstr("transitioning")));
  constexpr int kThreads = 8;
  // The placeholder is a failure other than ErrStatusConflict, so a slot that no thread filled
  // would be caught below. Each thread writes its own element and the vector keeps its size, so no
  // lock is needed.
  std::vector<Result<models::ResolvedExperiment>> results(kThreads, Fail("not run"));
  {
    // The jthread destructors join at the end of this block, so the results are read only after
    // all the calls have finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back(
          [&, i] { results[i] = set.Experiments->TransitionStatus(ctx, e.ID, "ready", "running", ""); });
    }
  }
  int winners = 0;
  for (const auto& r : results) {
    if (r) {
      ++winners;
      EXPECT_EQ(r->Status, "running");
    } else {
      EXPECT_TRUE(Is(r.error(), models::ErrStatusConflict)) << r.error().message();
    }
  }
  // One thread moves the row to "running". The other seven then find a status that is no longer
  // "ready" and get the conflict.
  EXPECT_EQ(winners, 1);
  // Relies on the race having left the row in "running". The last argument is the text kept as
  // LastError.
  auto failed = set.Experiments->TransitionStatus(ctx, e.ID, "running", "error", "boom");
  ASSERT_THAT(failed, IsOk());
  EXPECT_EQ(failed->LastError, "boom");
}

TEST_F(ExperimentStoreTest, ResetKeepsTheSlugAndSeedCount) {
  // Reset is accepted from both statuses. The status is part of the slug, "e-deleting" and
  // "e-error", so the two rows can share a scenario.
  for (std::string from : {"deleting", "error"}) {
    SCOPED_TRACE(from);
    models::ResolvedExperiment e = Experiment(scenario, "e-" + from, 0, from);
    // Sets the flag first, so that finding it false afterwards shows that Reset cleared it.
    ASSERT_THAT(set.Experiments->SetContentMissing(ctx, e.ID, true), IsOk());
    // The parameters carry no slug and no seed count. Both must come from the existing row, hence
    // the 7 below, while the creation time moves from At(0) to At(50).
    auto reset = set.Experiments->Reset(ctx, e.ID,
                                        {.ScenarioNameAtSeed = "Growth",
                                         .ConfigFingerprint = "cfg",
                                         .CatalogFingerprints = {{"m", "1"}},
                                         .CreatedAt = At(50)});
    ASSERT_THAT(reset, IsOk());
    EXPECT_EQ(reset->Status, "ready");
    EXPECT_EQ(reset->LastError, "");
    EXPECT_FALSE(reset->ContentMissing);
    EXPECT_EQ(reset->Slug, e.Slug);
    EXPECT_EQ(reset->SeedCount, 7);
    EXPECT_EQ(reset->ConfigFingerprint, "cfg");
    EXPECT_EQ(reset->CreatedAt, At(50));
    EXPECT_EQ(reset->CatalogFingerprints.at("m"), "1");
  }
  // A well-formed ID that no row has. Reset, SetContentMissing and DeleteByID must each report
  // that nothing matched instead of succeeding on zero rows.
  const auto unknown = *models::ParseExperimentID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b");
  auto missing = set.Experiments->Reset(ctx, unknown, {});
  EXPECT_TRUE(!missing && Is(missing.error(), models::ErrNotFound));
  Status gone = set.Experiments->SetContentMissing(ctx, unknown, true);
  EXPECT_TRUE(!gone.ok() && Is(gone.error(), models::ErrNotFound));
  gone = set.Experiments->DeleteByID(ctx, unknown);
  EXPECT_TRUE(!gone.ok() && Is(gone.error(), models::ErrNotFound));
}

TEST_F(ExperimentStoreTest, ListingsAndReconcile) {
  models::ResolvedExperiment old = Experiment(scenario, "old", -10);
  models::ResolvedExperiment twin_a = Experiment(scenario, "twin-a", 10);
  models::ResolvedExperiment twin_b = Experiment(scenario, "twin-b", 10);
  models::ResolvedExperiment elsewhere = Experiment(other, "default", 0, "running");
  auto listed = set.Experiments->ListByParentID(ctx, scenario.ID);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 3u);
  // Newest first: the twins at 10 come before "old" at -10. The test does not know which twin has
  // the smaller ID, so it takes min and max.
  EXPECT_EQ((*listed)[0].ID, std::min(twin_a.ID, twin_b.ID));
  EXPECT_EQ((*listed)[1].ID, std::max(twin_a.ID, twin_b.ID));
  EXPECT_EQ((*listed)[2].ID, old.ID);

  auto ids = set.Experiments->ListIDsByLabID(ctx, lab.ID);
  ASSERT_THAT(ids, IsOk());
  // The lab listing spans scenarios: three rows in one and one in the other.
  EXPECT_EQ(ids->size(), 4u);
  EXPECT_TRUE(std::is_sorted(ids->begin(), ids->end()));

  // Least recently changed first.
  ASSERT_THAT(set.Experiments->TransitionStatus(ctx, old.ID, "ready", "creating", ""), IsOk());
  // "old" was created before "elsewhere" but changed status just now, so it comes second. Ordering
  // by creation time would swap the two.
  auto recovery = set.Experiments->ListByStatus(ctx, {"creating", "running", "deleting"});
  ASSERT_THAT(recovery, IsOk());
  ASSERT_EQ(recovery->size(), 2u);
  EXPECT_EQ((*recovery)[0].ID, elsewhere.ID);
  EXPECT_EQ((*recovery)[1].ID, old.ID);
  // An empty set of statuses matches no row and is not an error.
  auto none = set.Experiments->ListByStatus(ctx, {});
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
  // Pasted between quotes, this text would read as the two statuses ready and running. It has to
  // be refused as one unknown status.
  EXPECT_THAT(set.Experiments->ListByStatus(ctx, {"ready\",\"running"}),
              StatusIs("experiment repository: listing statuses: unknown status \"ready\\\",\\\"running\""));

  // Reconcile twice leaves one row, and an existing row keeps its status.
  const models::CreateExperimentParams found{
      .ScenarioID = scenario.ID, .Slug = S("old"), .ConfigFingerprint = "x", .Status = "ready", .CreatedAt = At(0)};
  ASSERT_THAT(set.Experiments->Reconcile(ctx, found), IsOk());
  ASSERT_THAT(set.Experiments->Reconcile(ctx, found), IsOk());
  // Only the slug matched. The status "ready" and the fingerprint "x" passed to Reconcile must not
  // replace what the row already holds.
  auto kept = set.Experiments->GetByID(ctx, scenario.ID, old.ID);
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->Status, "creating");
  EXPECT_EQ(kept->ConfigFingerprint, "");

  // Experiments go with their scenario.
  ASSERT_THAT(set.Scenarios->TransitionLifecycle(ctx, other.ID, models::LifecycleReady, models::LifecycleDeleting),
              IsOk());
  // Deletion names the state it expects, so the scenario has to be moved to deleting first.
  ASSERT_THAT(set.Scenarios->DeleteLifecycle(ctx, other.ID, models::LifecycleDeleting), IsOk());
  auto after = set.Experiments->GetByID(ctx, other.ID, elsewhere.ID);
  EXPECT_TRUE(!after && Is(after.error(), models::ErrNotFound));
}

}  // namespace
}  // namespace ot::stores
