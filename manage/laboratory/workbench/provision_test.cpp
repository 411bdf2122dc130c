/*
 * Runs provisioning and recovery against a real store and a scratch folder tree, and checks the
 * two sides against each other after each call. The fixture supplies the service, the stores in
 * `set`, the database and the path helpers; tests seed labs and rows through it, call the service,
 * then look at both the rows and the disk. Force writes states straight into a table, to reach
 * half-finished situations that a normal call would not leave behind. The listing by lab shows
 * ready rows and ListUnsettled shows creating and deleting ones, so checks for "no row left" often
 * ask both.
 */
#include <thread>

#include "manage/laboratory/labidentity/labidentity.h"
#include "manage/laboratory/workbench/workbench_fixture_test.h"

namespace ot::workbench {
namespace {

using ProvisionTest = WorkbenchFixture;

TEST_F(ProvisionTest, NewNeedsEveryDependency) {
  Dependencies deps = Deps();
  deps.ScenarioLifecycle = nullptr;
  EXPECT_THAT(Service::New(deps), StatusIs("workbench: root, concrete stores, and scenario lifecycle are required"));
  deps = Deps();
  deps.Root.clear();
  EXPECT_THAT(Service::New(deps), StatusIs("workbench: root, concrete stores, and scenario lifecycle are required"));
  // The monostate matches none of the three source types, so normalize falls through to its last
  // return before any store is asked.
  EXPECT_THAT(service->ProvisionWorkbench(ctx, std::monostate{}), StatusIs("workbench: unknown provision source"));
}

// The second call finds the row by its owner in the lab's listing, so it never reaches the claim
// and goes straight to ensureFolder. Removing the folder in between shows that adopting a row also
// repairs its folder.
TEST_F(ProvisionTest, PersonalTwiceGivesTheSameRowAndOnlyEnsuresTheFolder) {
  models::Lab acme = OrgLab("acme", "example.org");
  auto first = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-ada", "ada@example.org")});
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->Workbench.Slug.String(), "ada");
  EXPECT_EQ(first->Workbench.LifecycleState, models::LifecycleReady);
  EXPECT_EQ(first->Permissions, (models::Permissions{.Read = true, .Write = true}));
  EXPECT_TRUE(IsFolder("acme/ada"));

  fs::remove(Path("acme/ada"));
  auto second = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-ada", "ada@example.org")});
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->Workbench.ID, first->Workbench.ID);
  EXPECT_TRUE(IsFolder("acme/ada"));
  EXPECT_EQ(set.Workbenches->ListByParentID(ctx, acme.ID)->size(), 1u);
}

// The private lab "closed" matches neither caller and must stay without rows. Two public labs are
// seeded so that the fallback has a real choice to make.
TEST_F(ProvisionTest, HomeLabIsTheOrganisationThenTheFirstPublicLab) {
  models::Lab closed = OrgLab("closed", "other.net");
  models::Lab acme = OrgLab("acme", "example.org");
  models::Lab open = OrgLab("open", "public.io", /*is_public=*/true);
  OrgLab("zeta", "zeta.io", /*is_public=*/true);

  // The address is in a subdomain and in mixed case: sub.example.org still leads to the lab of
  // example.org, and Jane.Doe becomes the slug jane-doe.
  auto own = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-1", "Jane.Doe@sub.example.org")});
  ASSERT_THAT(own, IsOk());
  EXPECT_EQ(own->Lab.ID, acme.ID);
  EXPECT_EQ(own->Workbench.Slug.String(), "jane-doe");
  EXPECT_EQ(own->Workbench.OwnerUserID, std::optional<std::string>("u-1"));

  // No lab has the domain elsewhere.com, so the first public lab is taken. A visitor's slug
  // carries a suffix computed from the user ID, which keeps bob from outside apart from a bob of
  // the lab's own domain.
  auto visitor = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-2", "bob@elsewhere.com")});
  ASSERT_THAT(visitor, IsOk());
  EXPECT_EQ(visitor->Lab.ID, open.ID);
  EXPECT_EQ(visitor->Workbench.Slug.String(), "bob-" + labidentity::StableSuffix("u-2"));
  EXPECT_TRUE(IsFolder("open/" + visitor->Workbench.Slug.String()));
  EXPECT_EQ(set.Workbenches->ListByParentID(ctx, closed.ID)->size(), 0u);
}

// Having no home lab is a success with a default result, not an error, so callers must look for
// zero IDs. The unsettled list is checked too, because a leftover creating row would not show up
// in the listing by lab.
TEST_F(ProvisionTest, NoHomeLabGivesAnEmptyResultAndNoRow) {
  models::Lab closed = OrgLab("closed", "other.net");
  auto none = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-2", "bob@elsewhere.com")});
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->Lab.ID.IsZero());
  EXPECT_TRUE(none->Workbench.ID.IsZero());
  EXPECT_EQ(set.Workbenches->ListByParentID(ctx, closed.ID)->size(), 0u);
  EXPECT_EQ(set.Workbenches->ListUnsettled(ctx)->size(), 0u);
}

// With no address there is no domain to match, which leaves the public lab, and the user ID itself
// has to serve as the slug.
TEST_F(ProvisionTest, CallerWithoutAnAddressIsNamedByTheUserID) {
  models::Lab open = OrgLab("open", "public.io", /*is_public=*/true);
  auto made = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-9", "")});
  ASSERT_THAT(made, IsOk());
  EXPECT_EQ(made->Workbench.Slug.String(), "u-9");

  // Someone else already holds the slug u-8. The user ID offers no second candidate, so the call
  // fails instead of trying a changed name.
  Workbench(open, "u-8", models::WorkbenchPersonal, "u-other");
  EXPECT_THAT(service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-8", "")}),
              FailsWith(&models::ErrAlreadyExists));
}

TEST_F(ProvisionTest, AnotherUsersCreatingRowRefusesTheSlugWhileTheOwnersOwnIsFinished) {
  models::Lab acme = OrgLab("acme", "example.org");
  // Claims the row directly in the store and stops there, which leaves it in the creating state,
  // as if a provisioning call had ended before making the folder.
  auto theirs = set.Workbenches->AcquirePersonal(
      ctx, {.LabID = acme.ID, .Slug = S("ada"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-other"});
  ASSERT_THAT(theirs, IsOk());
  // The listing sees only ready rows, so the bare slug looks free and the claim refuses it.
  EXPECT_THAT(service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-ada", "ada@example.org")}),
              FailsWith(&models::ErrAlreadyExists));
  EXPECT_FALSE(Exists("acme/ada"));

  // Here the unfinished row belongs to the caller. The claim hands back the same row, and the call
  // carries on from there: it makes the folder and moves the row to ready under the unchanged ID.
  auto mine = set.Workbenches->AcquirePersonal(
      ctx, {.LabID = acme.ID, .Slug = S("bob"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-bob"});
  ASSERT_THAT(mine, IsOk());
  auto finished = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-bob", "bob@example.org")});
  ASSERT_THAT(finished, IsOk());
  EXPECT_EQ(finished->Workbench.ID, mine->ID);
  EXPECT_EQ(finished->Workbench.LifecycleState, models::LifecycleReady);
  EXPECT_TRUE(IsFolder("acme/bob"));
}

TEST_F(ProvisionTest, AnOwnRowBeingDeletedIsNotHandedBack) {
  models::Lab acme = OrgLab("acme", "example.org");
  auto mine = set.Workbenches->AcquirePersonal(
      ctx, {.LabID = acme.ID, .Slug = S("bob"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-bob"});
  ASSERT_THAT(mine, IsOk());
  // A deleting row is missing from the listing, so the service does not see it as existing and
  // goes on to the claim. The refusal has to come before ensureFolder, or the folder of a row on
  // its way out would be made again.
  Force("workbenches", "lifecycle_state = 'deleting'", mine->ID.String());
  EXPECT_THAT(service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-bob", "bob@example.org")}),
              FailsWith(&models::ErrLifecycleConflict));
  EXPECT_FALSE(Exists("acme/bob"));
}

TEST_F(ProvisionTest, LabProvisionAdoptsOnlyTheSameKindAndOwner) {
  models::Lab acme = OrgLab("acme", "example.org");
  models::Workbench dev = Workbench(acme, "dev", models::WorkbenchDev);
  auto adopted = service->ProvisionWorkbench(ctx, LabProvision{acme, {.Slug = S("dev"), .Kind = models::WorkbenchDev}});
  ASSERT_THAT(adopted, IsOk());
  EXPECT_EQ(adopted->Workbench.ID, dev.ID);
  EXPECT_TRUE(IsFolder("acme/dev"));

  // The slug matches but the kind does not, so the personal row must not be passed off as the
  // published one.
  Workbench(acme, "published", models::WorkbenchPersonal, "u-1");
  EXPECT_THAT(service->ProvisionWorkbench(
                  ctx, LabProvision{acme, {.Slug = S("published"), .Kind = models::WorkbenchPublished}}),
              FailsWith(&models::ErrAlreadyExists));
  // Slug and kind match this time, but the stored row has no owner and the request names u-1. An
  // absent owner and a present one count as different.
  EXPECT_THAT(service->ProvisionWorkbench(
                  ctx, LabProvision{acme, {.Slug = S("dev"), .Kind = models::WorkbenchDev, .OwnerUserID = "u-1"}}),
              FailsWith(&models::ErrAlreadyExists));

  // A slug is taken per lab: dev exists in acme, yet beta has no such row, so this call goes
  // through Create and the transition to ready.
  models::Lab beta = OrgLab("beta", "beta.org");
  auto fresh = service->ProvisionWorkbench(ctx, LabProvision{beta, {.Slug = S("dev"), .Kind = models::WorkbenchDev}});
  ASSERT_THAT(fresh, IsOk());
  EXPECT_EQ(fresh->Workbench.LifecycleState, models::LifecycleReady);
}

TEST_F(ProvisionTest, RequestedProvisionChecksTheParent) {
  models::Lab acme = OrgLab("acme", "example.org");
  models::Lab other = OrgLab("other", "other.org");
  // The lab ID inside the parameters contradicts the one the request is addressed to. The mismatch
  // is refused rather than settled in favour of either.
  EXPECT_THAT(
      service->ProvisionWorkbench(
          ctx,
          RequestedProvision{
              acme.ID, {.LabID = other.ID, .Slug = S("x"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-1"}}),
      StatusIs("workbench: parent ID does not match lab row"));
  // Leaving the inner lab ID at zero is allowed; the service fills it in from the lab row it
  // loaded.
  auto made = service->ProvisionWorkbench(
      ctx, RequestedProvision{acme.ID, {.Slug = S("x"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-1"}});
  ASSERT_THAT(made, IsOk());
  EXPECT_EQ(made->Workbench.LabID, acme.ID);
  EXPECT_TRUE(IsFolder("acme/x"));
}

TEST_F(ProvisionTest, AMovingLabRefusesBeforeAnyRowIsWritten) {
  models::Lab acme = OrgLab("acme", "example.org");
  // The lab can still be found while it moves, so the refusal must come from its content state,
  // checked ahead of both the personal claim and the plain create.
  Force("labs", "content_state = 'moving', pending_slug = 'acme2'", acme.ID.String());
  EXPECT_THAT(service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-ada", "ada@example.org")}),
              FailsWith(&models::ErrContentNotMutable));
  EXPECT_THAT(
      service->ProvisionWorkbench(
          ctx, RequestedProvision{acme.ID, {.Slug = S("x"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-1"}}),
      FailsWith(&models::ErrContentNotMutable));
  // Counts in SQL so that a row in any state would be noticed. The cast to text is why the result
  // is compared with the string "0".
  auto count = db_->QueryRow(ctx, "SELECT count(*)::text FROM workbenches", {});
  ASSERT_THAT(count, IsOk());
  EXPECT_EQ(count->Text(0), "0");
}

// The row is claimed before the disk is touched, so the failure comes with a creating row in
// place. The rollback is told that no folder was made; it therefore leaves the path alone and
// deletes just the row.
TEST_F(ProvisionTest, AFileWhereTheFolderGoesIsKeptAndTheRowRemoved) {
  models::Lab acme = OrgLab("acme", "example.org");
  Put("acme/ada", "not a folder");
  auto failed = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-ada", "ada@example.org")});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), HasSubstr("acme/ada"));
  EXPECT_TRUE(fs::is_regular_file(Path("acme/ada")));
  EXPECT_EQ(set.Workbenches->ListUnsettled(ctx)->size(), 0u);
  EXPECT_EQ(set.Workbenches->ListByParentID(ctx, acme.ID)->size(), 0u);
}

TEST_F(ProvisionTest, ARollbackThatCannotDeleteLeavesTheRowForRecovery) {
  OrgLab("acme", "example.org");
  Put("acme/ada", "not a folder");
  // From here the rollback fails as well: the folder error is the cause, and the refused delete is
  // a second error on top of it. The caller gets both messages, while the row stores the second
  // one.
  RefuseDeletes();
  auto failed = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-ada", "ada@example.org")});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), HasSubstr("acme/ada"));
  EXPECT_THAT(failed.error().message(), HasSubstr("deletes refused by the test"));
  auto left = set.Workbenches->ListUnsettled(ctx);
  ASSERT_THAT(left, IsOk());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].LifecycleState, models::LifecycleCreating);
  EXPECT_THAT((*left)[0].LifecycleError, HasSubstr("deletes refused by the test"));

  // With deletes working again, recovery finds a regular file on the path. That is not a folder,
  // so nothing is removed from disk and the row alone goes.
  AllowDeletes();
  EXPECT_THAT(service->RecoverWorkbenches(ctx), IsOk());
  EXPECT_EQ(set.Workbenches->ListUnsettled(ctx)->size(), 0u);
  EXPECT_TRUE(fs::is_regular_file(Path("acme/ada")));
}

TEST_F(ProvisionTest, AFolderReachedThroughALinkIsRefused) {
  models::Lab acme = OrgLab("acme", "example.org");
  ot::testing::ScratchDir outside("ot-workbench-outside");
  fs::create_directories(Path("acme"));
  // The link points at a real directory, so a check that followed links would accept it as a
  // folder.
  fs::create_directory_symlink(outside.path(), Path("acme/ada"));
  EXPECT_THAT(service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-ada", "ada@example.org")}),
              StatusIs(HasSubstr("a link stands on its path")));
  EXPECT_EQ(set.Workbenches->ListUnsettled(ctx)->size(), 0u);

  // A lab folder that is a link: nothing is made behind it.
  models::Lab beta = OrgLab("beta", "beta.org");
  // This time the link is a parent of the workbench folder, not the folder itself. Had beta/dev
  // been created through it, the outside directory would no longer be empty.
  fs::create_directory_symlink(outside.path(), Path("beta"));
  EXPECT_THAT(service->ProvisionWorkbench(ctx, LabProvision{beta, {.Slug = S("dev"), .Kind = models::WorkbenchDev}}),
              StatusIs(HasSubstr("a link stands on its path")));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(set.Workbenches->ListByParentID(ctx, beta.ID)->size(), 0u);
  EXPECT_EQ(set.Workbenches->ListByParentID(ctx, acme.ID)->size(), 0u);
}

// All the calls share one creating row, and one of them wins the step to ready. The others must
// take the winner's row as their own result, without rolling back its folder or row.
TEST_F(ProvisionTest, ConcurrentPersonalProvisioningConvergesOnOneRow) {
  models::Lab acme = OrgLab("acme", "example.org");
  constexpr int kThreads = 20;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them. The index is captured by value for the same reason: the loop variable
  // keeps changing.
  std::vector<Result<models::ResolvedWorkbench>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      results[i] = service->ProvisionWorkbench(ctx, PersonalProvision{Person("u-ada", "ada@example.org")});
    });
  }
  // The results are read only after every thread has been joined, so no lock is needed.
  for (std::thread& t : threads) t.join();
  for (const auto& result : results) {
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->Workbench.ID, results[0]->Workbench.ID);
    EXPECT_EQ(result->Workbench.LifecycleState, models::LifecycleReady);
  }
  EXPECT_EQ(set.Workbenches->ListByParentID(ctx, acme.ID)->size(), 1u);
  EXPECT_EQ(set.Workbenches->ListUnsettled(ctx)->size(), 0u);
  EXPECT_TRUE(IsFolder("acme/ada"));
}

using RecoveryTest = WorkbenchFixture;

// Each unsettled state with what stood in its folder, and what recovery leaves.
struct RecoveryCase {
  // Becomes the last part of the test's name, as in creating_full, so it may hold only letters,
  // digits and underscores.
  const char* name;
  // Goes unchanged into the SQL text, so it has to be a lifecycle state as the table spells it.
  const char* state;
  bool full;  // the folder holds a scenario
  // True just for a creating row over a full folder: such a row owns no more than an empty folder,
  // so the scenario inside is kept although the row goes.
  bool folder_stays;
};

class RecoveryCases : public WorkbenchFixture, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryCases, RemovesTheRowAndOnlyWhatItOwns) {
  const RecoveryCase& c = GetParam();
  models::Lab acme = OrgLab("acme", "example.org");
  models::Workbench bench = Workbench(acme, "team", models::WorkbenchPersonal, "u-1");
  // The fixture's row starts out settled; this puts it into the state under test without going
  // through the service.
  Force("workbenches", std::string("lifecycle_state = '") + c.state + "'", bench.ID.String());
  fs::create_directories(Path("acme/team"));
  if (c.full) Put("acme/team/herd/herd.yaml", "type: ostrel_scenario\nname: herd\n");
  ASSERT_THAT(service->RecoverWorkbenches(ctx), IsOk());
  EXPECT_EQ(set.Workbenches->ListUnsettled(ctx)->size(), 0u);
  // For creating_full the row is gone while the folder remains, so a folder that is not empty must
  // not count as a failed removal.
  EXPECT_EQ(Exists("acme/team"), c.folder_stays);
  if (c.folder_stays) {
    EXPECT_TRUE(Exists("acme/team/herd/herd.yaml"));
  }
}

INSTANTIATE_TEST_SUITE_P(States, RecoveryCases,
                         ::testing::Values(RecoveryCase{"creating_empty", "creating", false, false},
                                           RecoveryCase{"creating_full", "creating", true, true},
                                           RecoveryCase{"deleting_empty", "deleting", false, false},
                                           RecoveryCase{"deleting_full", "deleting", true, false}),
                         [](const ::testing::TestParamInfo<RecoveryCase>& p) { return std::string(p.param.name); });

// Three rows take three ways: removing the folder of "one" fails, "two" goes normally, and the row
// of "three" disappears while its folder is being removed. The outcome does not depend on the
// order in which recovery visits them.
TEST_F(RecoveryTest, GoesOnAfterFailuresAndIgnoresARowAlreadyGone) {
  models::Lab acme = OrgLab("acme", "example.org");
  models::Workbench first = Workbench(acme, "one", models::WorkbenchPersonal, "u-1");
  models::Workbench second = Workbench(acme, "two", models::WorkbenchPersonal, "u-2");
  models::Workbench third = Workbench(acme, "three", models::WorkbenchPersonal, "u-3");
  for (const auto* b : {&first, &second, &third}) {
    Force("workbenches", "lifecycle_state = 'deleting'", b->ID.String());
    fs::create_directories(Path("acme/" + b->Slug.String()));
  }
  service->SetRemoveTree([&](const std::string& path) -> Status {
    if (path.ends_with("/one")) return Error::New("disk says no");
    // Deletes the row between the folder step and the row step, so the service's own delete finds
    // nothing. That counts as done and must not add an error.
    if (path.ends_with("/three")) SQL("DELETE FROM workbenches WHERE slug = 'three'");
    return RemoveTree(path);
  });
  Status recovered = service->RecoverWorkbenches(ctx);
  ASSERT_FALSE(recovered.ok());
  // The exact match also proves that there was a single error, since a second one would have been
  // joined to it.
  EXPECT_EQ(recovered.error().message(), "recover workbench " + first.ID.String() + ": disk says no");
  auto left = set.Workbenches->ListUnsettled(ctx);
  ASSERT_THAT(left, IsOk());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].ID, first.ID);
  // The row keeps the bare message, without the "recover workbench" prefix that the caller sees.
  EXPECT_EQ((*left)[0].LifecycleError, "disk says no");
  EXPECT_FALSE(Exists("acme/two"));
}

}  // namespace
}  // namespace ot::workbench
