// The lab, workbench and scenario stores against the server.
#include <thread>

#include "data/pg/stores/store_fixture_test.h"

namespace ot::stores {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// The two overloads let the tests check a Status and a Result alike. Success gives false, and the
// error is looked at only after a failure is known.
bool IsErr(const Status& status, const Sentinel& sentinel) { return !status.ok() && Is(status.error(), sentinel); }
template <class T>
bool IsErr(const Result<T>& result, const Sentinel& sentinel) {
  return !result && Is(result.error(), sentinel);
}

TEST_F(StoreTest, LabLifecycleAndReads) {
  models::Lab acme = Lab("acme");
  EXPECT_EQ(acme.LifecycleState, models::LifecycleReady);
  EXPECT_EQ(acme.ContentState, models::ContentReady);
  // A lab still being created is hidden from GetByID, GetBySlug and List. Only ListUnsettled
  // returns it, while the ready lab shows up only in the ordinary reads.
  auto hidden = set.Labs->Create(ctx, {.Slug = S("hidden"), .LifecycleState = models::LifecycleCreating});
  ASSERT_THAT(hidden, IsOk());
  EXPECT_TRUE(IsErr(set.Labs->GetByID(ctx, hidden->ID), models::ErrNotFound));
  EXPECT_TRUE(IsErr(set.Labs->GetBySlug(ctx, S("hidden")), models::ErrNotFound));
  auto listed = set.Labs->List(ctx);
  ASSERT_THAT(listed, IsOk());
  EXPECT_EQ(listed->size(), 1u);
  auto unsettled = set.Labs->ListUnsettled(ctx);
  ASSERT_THAT(unsettled, IsOk());
  ASSERT_EQ(unsettled->size(), 1u);
  EXPECT_EQ((*unsettled)[0].ID, hidden->ID);

  // A slug in any state is taken.
  EXPECT_THAT(set.Labs->Create(ctx, {.Slug = S("hidden")}), StatusIs("laboratory record already exists: hidden"));
  // Repeats the refused call to check the sentinel, which the message alone does not prove.
  EXPECT_TRUE(IsErr(set.Labs->Create(ctx, {.Slug = S("hidden")}), models::ErrAlreadyExists));
  // This slug has a valid form and is refused by the server, hence the repository prefix and the
  // ERROR text. The next one is refused for its form, and its message has no such prefix.
  EXPECT_THAT(set.Labs->Create(ctx, {.Slug = S("admin")}),
              StatusIs(::testing::StartsWith("lab repository: creating slug \"admin\": ERROR")));
  EXPECT_THAT(set.Labs->Create(ctx, {.Slug = models::Slug("Bad Slug")}),
              StatusIs(::testing::StartsWith("invalid slug \"Bad Slug\"")));

  // Update: an empty patch changes only updated_at; a moving lab refuses.
  auto same = set.Labs->Update(ctx, acme.ID, {});
  ASSERT_THAT(same, IsOk());
  // Equal times are accepted, so the check does not depend on the clock moving between the two
  // calls.
  EXPECT_GE(same->UpdatedAt, acme.UpdatedAt);
  // Copying the old record and replacing only UpdatedAt makes the comparison cover every other
  // field at once.
  models::Lab expected = acme;
  expected.UpdatedAt = same->UpdatedAt;
  EXPECT_EQ(*same, expected);
  auto patched = set.Labs->Update(ctx, acme.ID, {.Name = "Acme", .AllowPublicAccess = true});
  ASSERT_THAT(patched, IsOk());
  EXPECT_EQ(patched->Name, "Acme");
  EXPECT_TRUE(patched->AllowPublicAccess);
  // The patch did not name a domain, so the empty value stays as it was.
  EXPECT_EQ(patched->Domain, "");
  // The lifecycle stays ready, so the two refusals that follow come from the content state alone.
  Force("labs", "content_state = 'moving'", acme.ID.String());
  EXPECT_THAT(set.Labs->Update(ctx, acme.ID, {}),
              StatusIs("laboratory content is moving, missing, or conflicting: state moving"));
  // The expected lifecycle state is the right one here, and the move is still refused.
  EXPECT_THAT(set.Labs->TransitionLifecycle(ctx, acme.ID, models::LifecycleReady, models::LifecycleDeleting),
              StatusIs("laboratory content is moving, missing, or conflicting: state moving"));
  // On a lifecycle mismatch the error names both states. An update expects no particular state
  // from its caller, so the next message gives only the one found.
  EXPECT_THAT(set.Labs->TransitionLifecycle(ctx, hidden->ID, models::LifecycleReady, models::LifecycleDeleting),
              StatusIs("laboratory hierarchy lifecycle transition conflict: expected ready, found creating"));
  EXPECT_THAT(set.Labs->Update(ctx, hidden->ID, {}),
              StatusIs("laboratory hierarchy lifecycle transition conflict: state creating"));
  // A lab that does not exist gives ErrNotFound and not a conflict.
  EXPECT_TRUE(IsErr(set.Labs->Update(ctx, *models::ParseLabID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b"), {}),
                    models::ErrNotFound));
  // Stores an error first, so that the empty LifecycleError below shows that a successful
  // transition clears it.
  ASSERT_THAT(set.Labs->RecordLifecycleError(ctx, hidden->ID, models::LifecycleCreating, "folder failed"), IsOk());
  auto ready = set.Labs->TransitionLifecycle(ctx, hidden->ID, models::LifecycleCreating, models::LifecycleReady);
  ASSERT_THAT(ready, IsOk());
  EXPECT_EQ(ready->LifecycleError, "");
  EXPECT_EQ(ready->LifecycleState, models::LifecycleReady);
}

TEST_F(StoreTest, SetDefault) {
  models::Lab b = Lab("b");
  models::Lab a = Lab("a");
  auto creating = set.Labs->Create(ctx, {.Slug = S("c"), .LifecycleState = models::LifecycleCreating});
  ASSERT_THAT(creating, IsOk());
  // Reads the listing afresh on each call. If the listing fails, the failure is recorded and the
  // order comes back empty.
  auto order = [&] {
    std::vector<std::string> slugs;
    auto labs = set.Labs->List(ctx);
    EXPECT_THAT(labs, IsOk());
    for (const auto& lab : labs.value_or(std::vector<models::Lab>{})) slugs.push_back(lab.Slug.String());
    return slugs;
  };
  // Counts in the table itself, because List leaves out labs that are not ready and could hide a
  // flagged one.
  auto flagged = [&] { return db_->QueryRow(ctx, "SELECT count(*) FROM labs WHERE is_default")->Text(0); };
  // "b" was created first, so the listing does not follow creation. Once "b" is the default it
  // moves to the front.
  EXPECT_THAT(order(), ::testing::ElementsAre("a", "b"));
  ASSERT_THAT(set.Labs->SetDefault(ctx, b.ID), IsOk());
  EXPECT_THAT(order(), ::testing::ElementsAre("b", "a"));
  // The zero ID names no lab and serves to clear the default.
  ASSERT_THAT(set.Labs->SetDefault(ctx, models::LabID()), IsOk());
  EXPECT_EQ(flagged(), "0");
  // Sets a default again, so that the next call has something to clear.
  ASSERT_THAT(set.Labs->SetDefault(ctx, b.ID), IsOk());
  // An unknown ID succeeds and leaves no default. A caller cannot learn from the status whether
  // the lab exists.
  ASSERT_THAT(set.Labs->SetDefault(ctx, *models::ParseLabID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b")), IsOk());
  EXPECT_EQ(flagged(), "0");
  // A lab that is still being created can be the default. List would not show it, so the flag is
  // read with SQL.
  ASSERT_THAT(set.Labs->SetDefault(ctx, creating->ID), IsOk());
  EXPECT_EQ(db_->QueryRow(ctx, "SELECT slug FROM labs WHERE is_default")->Text(0), "c");
}

TEST_F(StoreTest, DeletingAHomeLabClearsTheUsersReference) {
  models::Lab home = Lab("home");
  User("u-ada");
  // There is one user in the table, so the statement needs no condition.
  ASSERT_TRUE(db_->Exec(ctx, "UPDATE users SET home_lab_id = $1", {home.ID.String()}).ok());
  ASSERT_THAT(set.Labs->TransitionLifecycle(ctx, home.ID, models::LifecycleReady, models::LifecycleDeleting), IsOk());
  // The row is in deleting, not creating, so the call must refuse and leave it for the right call
  // below.
  EXPECT_TRUE(IsErr(set.Labs->DeleteLifecycle(ctx, home.ID, models::LifecycleCreating), models::ErrLifecycleConflict));
  ASSERT_THAT(set.Labs->DeleteLifecycle(ctx, home.ID, models::LifecycleDeleting), IsOk());
  // The user's row outlives the lab, and only its reference becomes NULL.
  EXPECT_TRUE(db_->QueryRow(ctx, "SELECT home_lab_id FROM users")->IsNull(0));
  // With the row gone the answer changes from conflict to ErrNotFound.
  EXPECT_TRUE(IsErr(set.Labs->DeleteLifecycle(ctx, home.ID, models::LifecycleDeleting), models::ErrNotFound));
}

TEST_F(StoreTest, TransitionLifecycleHasOneWinner) {
  models::Lab lab = Lab("contended");
  constexpr int kThreads = 8;
  // A slot left at this value is neither a success nor a lifecycle conflict, so the loop below
  // would report it.
  std::vector<Result<models::Lab>> results(kThreads, Fail("not run"));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // All threads name the same expected state. The first to change the row makes that
        // expectation false for the other seven.
        results[i] = set.Labs->TransitionLifecycle(ctx, lab.ID, models::LifecycleReady, models::LifecycleDeleting);
      });
    }
  }
  int winners = 0;
  for (const auto& r : results) {
    if (r) {
      ++winners;
    } else {
      EXPECT_TRUE(Is(r.error(), models::ErrLifecycleConflict)) << r.error().message();
    }
  }
  // Two winners would mean that two callers both believe they own the deletion, and none that the
  // lab never left ready.
  EXPECT_EQ(winners, 1);
}

TEST_F(StoreTest, WorkbenchCreateReconcileAndAcquire) {
  models::Lab lab = Lab("lab");
  models::Lab other = Lab("other");
  User("u-ada");
  User("u-bob");
  models::Workbench dev = Workbench(lab, "dev");
  // The same slug in another lab is accepted, so workbench slugs are unique per lab.
  Workbench(other, "dev");
  // The message here is the server's own duplicate key error behind the repository prefix, unlike
  // the "already exists" text that labs and scenarios give.
  EXPECT_THAT(set.Workbenches->Create(ctx, {.LabID = lab.ID, .Slug = S("dev"), .Kind = models::WorkbenchDev}),
              StatusIs(::testing::StartsWith("workbench repository: creating slug \"dev\": ERROR: duplicate key")));

  // Reconcile brings a missing dev folder's row back to ready; other owners and unsettled rows refuse.
  Force("workbenches", "content_state = 'missing'", dev.ID.String());
  auto reconciled = set.Workbenches->Reconcile(ctx, {.LabID = lab.ID, .Slug = S("dev"), .Kind = models::WorkbenchDev});
  ASSERT_THAT(reconciled, IsOk());
  // The same ID shows that the row was repaired in place, not replaced by a new one.
  EXPECT_EQ(reconciled->ID, dev.ID);
  EXPECT_EQ(reconciled->ContentState, models::ContentReady);
  Workbench(lab, "bob", models::WorkbenchPersonal, "u-bob");
  // The slug matches but the owner does not. The statement then touches no row, and that is
  // reported as an error instead of handing over another user's workbench.
  EXPECT_THAT(set.Workbenches->Reconcile(
                  ctx, {.LabID = lab.ID, .Slug = S("bob"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-ada"}),
              StatusIs("reconciliation: workbench slug \"bob\": no rows in result set"));

  // AcquirePersonal from many threads converges on one row; a second call changes nothing.
  constexpr int kThreads = 8;
  std::vector<Result<models::Workbench>> results(kThreads, Fail("not run"));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // No row for "ada" exists yet, so the threads compete to insert it. Those that lose must
        // return the winner's row, not a duplicate error.
        results[i] = set.Workbenches->AcquirePersonal(ctx, {.LabID = lab.ID, .Slug = S("ada"), .OwnerUserID = "u-ada"});
      });
    }
  }
  for (const auto& r : results) {
    ASSERT_THAT(r, IsOk());
    // Compares whole records, so a call that rewrote any field of the shared row would show up.
    EXPECT_EQ(*r, *results[0]);
  }
  // A new personal workbench starts in creating. Making it ready is a separate step, and calling
  // again does not advance it.
  EXPECT_EQ(results[0]->LifecycleState, models::LifecycleCreating);
  auto again = set.Workbenches->AcquirePersonal(ctx, {.LabID = lab.ID, .Slug = S("ada"), .OwnerUserID = "u-ada"});
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, *results[0]);
  // "bob" belongs to another user and "dev" has no owner. In both cases the slug is taken, and the
  // caller must not get the row.
  for (auto [slug, owner] : {std::pair{"bob", "u-ada"}, {"dev", "u-ada"}}) {
    auto taken = set.Workbenches->AcquirePersonal(ctx, {.LabID = lab.ID, .Slug = S(slug), .OwnerUserID = owner});
    EXPECT_TRUE(IsErr(taken, models::ErrAlreadyExists)) << slug;
  }
  // A row being created is not reconciled; the owner's row in "deleting" is still theirs.
  EXPECT_THAT(set.Workbenches->Reconcile(
                  ctx, {.LabID = lab.ID, .Slug = S("ada"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-ada"}),
              StatusIs("reconciliation: workbench slug \"ada\": no rows in result set"));
  // Sets the state directly on the row the threads agreed on, to see what its owner gets while it
  // is being deleted.
  Force("workbenches", "lifecycle_state = 'deleting'", results[0]->ID.String());
  auto deleting = set.Workbenches->AcquirePersonal(ctx, {.LabID = lab.ID, .Slug = S("ada"), .OwnerUserID = "u-ada"});
  ASSERT_THAT(deleting, IsOk());
  EXPECT_EQ(deleting->ID, results[0]->ID);
  EXPECT_EQ(deleting->LifecycleState, models::LifecycleDeleting);
  auto listed = set.Workbenches->ListByParentID(ctx, lab.ID);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2u);  // "ada" is being deleted
  // "dev" was created before "bob", so this order is not that of creation.
  EXPECT_EQ((*listed)[0].Slug, S("bob"));
  auto unsettled = set.Workbenches->ListUnsettled(ctx);
  ASSERT_THAT(unsettled, IsOk());
  // ListUnsettled takes no lab. Of the workbenches in both labs only "ada" is not ready.
  ASSERT_EQ(unsettled->size(), 1u);

  // Owner patches: unset flag changes nothing, a dev workbench cannot get an owner.
  auto kept = set.Workbenches->Update(ctx, dev.ID, {});
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->OwnerUserID, std::nullopt);
  // With the flag set the owner is written, and the refusal comes back as a failed update.
  EXPECT_THAT(set.Workbenches->Update(ctx, dev.ID, {.OwnerUserID = "u-ada", .OwnerUserIDSet = true}),
              StatusIs(::testing::StartsWith("workbench repository: updating")));
}

TEST_F(StoreTest, ScenarioCatalogsMetadataAndReconcile) {
  models::Lab lab = Lab("lab");
  models::Workbench dev = Workbench(lab, "dev");
  models::Workbench published = Workbench(lab, "published", models::WorkbenchPublished);
  models::Scenario plain = Scenario(dev, "plain");
  EXPECT_TRUE(plain.CatalogFingerprints.empty());
  EXPECT_EQ(plain.Metadata, std::nullopt);
  // The absent metadata is stored as SQL NULL, whereas the empty catalogs are stored as an object.
  EXPECT_TRUE(db_->QueryRow(ctx, "SELECT metadata FROM scenarios WHERE id = $1", {plain.ID.String()})->IsNull(0));
  EXPECT_EQ(
      db_->QueryRow(ctx, "SELECT catalog_fingerprints FROM scenarios WHERE id = $1", {plain.ID.String()})->Text(0),
      "{}");
  EXPECT_THAT(set.Scenarios->Create(ctx, {.WorkbenchID = dev.ID, .Slug = S("plain")}),
              StatusIs("laboratory record already exists: scenario plain"));
  // The slug refused a moment ago is free in another workbench.
  Scenario(published, "plain");

  // Each optional value comes with a flag that says whether to write it. The calls below show all
  // three uses: set, leave alone and clear.
  auto patched = set.Scenarios->Update(ctx, plain.ID,
                                       {.CatalogFingerprints = {{"menu", "abc"}},
                                        .CatalogsSet = true,
                                        .Metadata = models::ScenarioMetadata{.DisplayName = "Plain", .Tags = {"a"}},
                                        .MetadataSet = true});
  ASSERT_THAT(patched, IsOk());
  EXPECT_EQ(patched->CatalogFingerprints.at("menu"), "abc");
  EXPECT_EQ(patched->Metadata->DisplayName, "Plain");
  // No flag is set, so the empty catalogs and metadata in this patch mean "leave alone" and not
  // "clear".
  auto kept = set.Scenarios->Update(ctx, plain.ID, {.Name = "renamed"});
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->CatalogFingerprints, patched->CatalogFingerprints);
  EXPECT_EQ(kept->Metadata, patched->Metadata);
  // The flags are set and the values left empty, which clears both. The values are the same as in
  // the previous patch, so only the flags tell the two apart.
  auto cleared = set.Scenarios->Update(ctx, plain.ID, {.CatalogsSet = true, .MetadataSet = true});
  ASSERT_THAT(cleared, IsOk());
  EXPECT_TRUE(cleared->CatalogFingerprints.empty());
  EXPECT_EQ(cleared->Metadata, std::nullopt);

  // Missing content refuses writes until reconciliation sets it back.
  ASSERT_THAT(set.Scenarios->SetContentMissing(ctx, plain.ID, true), IsOk());
  // Marking the content missing a second time also succeeds, so the call can be repeated.
  ASSERT_THAT(set.Scenarios->SetContentMissing(ctx, plain.ID, true), IsOk());
  // Even a patch that would change nothing is refused while the content is missing.
  EXPECT_THAT(set.Scenarios->Update(ctx, plain.ID, {}),
              StatusIs("laboratory content is moving, missing, or conflicting: state missing"));
  ASSERT_THAT(set.Scenarios->SetContentMissing(ctx, plain.ID, false), IsOk());
  EXPECT_THAT(set.Scenarios->Update(ctx, plain.ID, {}), IsOk());

  // Reconcile twice converges, keeping the id and deployment time and refreshing the facts.
  models::CreateScenarioParams found{.WorkbenchID = dev.ID,
                                     .Slug = S("found"),
                                     .Name = "Found",
                                     .MachineCount = 3,
                                     .DeployedAt = models::Time(std::chrono::seconds(1'900'000'000))};
  // There is no row yet, so this call creates it. The second call finds it and has to decide field
  // by field what to keep.
  auto first = set.Scenarios->Reconcile(ctx, found);
  ASSERT_THAT(first, IsOk());
  found.Name = "Found again";
  // Both the name and the deployment time change, to see which of them the second call takes.
  found.DeployedAt = models::Time(std::chrono::seconds(1'950'000'000));
  auto second = set.Scenarios->Reconcile(ctx, found);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->ID, first->ID);
  // The stored time stays at second 1,900,000,000 although 1,950,000,000 was passed, while the new
  // name is taken over.
  EXPECT_EQ(second->DeployedAt, first->DeployedAt);
  EXPECT_EQ(second->Name, "Found again");
  ASSERT_THAT(set.Scenarios->TransitionLifecycle(ctx, first->ID, models::LifecycleReady, models::LifecycleDeleting),
              IsOk());
  // Reconciling must not bring back a scenario that is being deleted, even if its folder is still
  // found.
  EXPECT_THAT(set.Scenarios->Reconcile(ctx, found),
              StatusIs("reconciliation: scenario slug \"found\": no rows in result set"));
  // The row still exists, but in deleting it counts as not found for this call.
  EXPECT_TRUE(IsErr(set.Scenarios->SetContentMissing(ctx, first->ID, true), models::ErrNotFound));

  // Listing: latest deployment first, equal times by id.
  Scenario(dev, "twin-a", 5);
  Scenario(dev, "twin-b", 5);
  auto listed = set.Scenarios->ListByParentID(ctx, dev.ID);
  ASSERT_THAT(listed, IsOk());
  // The twins and "plain" are listed. "found" is in the same workbench but being deleted, so it is
  // left out.
  ASSERT_EQ(listed->size(), 3u);
  // The twins share offset 5, so their IDs decide. "plain" was deployed earlier and comes last,
  // although it was created first.
  EXPECT_LT((*listed)[0].ID, (*listed)[1].ID);
  EXPECT_EQ((*listed)[2].Slug, S("plain"));
}

TEST_F(StoreTest, ParallelReconcilesOfOneFolderConverge) {
  models::Lab lab = Lab("lab");
  models::Workbench dev = Workbench(lab, "dev");
  constexpr int kThreads = 8;
  // One slot per thread for each kind of row, filled without a lock because no two threads share
  // an index.
  std::vector<Result<models::Workbench>> workbenches(kThreads, Fail("not run"));
  std::vector<Result<models::Scenario>> scenarios(kThreads, Fail("not run"));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Neither row exists when the threads start, so they race on the insert itself and not
        // only on updating a row already there.
        workbenches[i] = set.Workbenches->Reconcile(
            ctx, {.LabID = lab.ID, .Slug = S("published"), .Kind = models::WorkbenchPublished});
        // The scenario goes under the dev workbench made beforehand, so it does not depend on the
        // outcome of the workbench race.
        scenarios[i] = set.Scenarios->Reconcile(ctx, {.WorkbenchID = dev.ID, .Slug = S("found"), .Name = "Found"});
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    // Unlike a lifecycle transition, this race has no losers: every call must succeed.
    ASSERT_THAT(workbenches[i], IsOk());
    ASSERT_THAT(scenarios[i], IsOk());
    // Equal IDs across all threads show that each race ended in one row that every caller was
    // given.
    EXPECT_EQ(workbenches[i]->ID, workbenches[0]->ID);
    EXPECT_EQ(scenarios[i]->ID, scenarios[0]->ID);
  }
}

}  // namespace
}  // namespace ot::stores
