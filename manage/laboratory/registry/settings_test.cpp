// The users service wiring, the settings forwarders, and the administrator's maintenance.
#include <atomic>
#include <filesystem>

#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::registry {
namespace {

// Counts the identity listings the users service asks for (approved domains).
class CountingIdentities final : public users::IdentityProvider {
 public:
  // Tells a test whether the service it calls was built with this provider: the count moves only
  // when ListIdentities is reached.
  std::atomic<int> listed{0};
  // This and the other methods apart from ListIdentities fail, so a test that strays into them
  // gets an error and not a made-up identity.
  Result<std::string> CreateIdentity(const Context&, std::string_view, std::string_view) override {
    return Fail(Error::New("not here"));
  }
  Status DeleteIdentity(const Context&, std::string_view) override { return Fail(Error::New("not here")); }
  Result<std::string> GeneratePasswordResetLink(const Context&, std::string_view) override {
    return Fail(Error::New("not here"));
  }
  Result<users::Identity> GetIdentity(const Context&, std::string_view) override {
    return Fail(Error::New("not here"));
  }
  Result<users::Identity> GetIdentityByEmail(const Context&, std::string_view) override {
    return Fail(Error::New("not here"));
  }
  // Succeeds with no identities, so the domain check that asks for the listing can complete while
  // the call is counted.
  Result<std::vector<users::Identity>> ListIdentities(const Context&) override {
    ++listed;
    return std::vector<users::Identity>{};
  }
  Status SetPassword(const Context&, std::string_view, std::string_view) override {
    return Fail(Error::New("not here"));
  }
};

class SettingsTest : public LiveWorldTest {};

// Shows that the provider is picked up when the service is built, not when it is set: the same
// domain check leaves the count at 0 before SetUserStore and brings it to 1 after.
TEST_F(SettingsTest, AnIdentityProviderSetAfterTheUserStoreWaitsForTheNextWiring) {
  auto identities = std::make_shared<CountingIdentities>();
  reg->SetIdentityProvider(identities);
  ASSERT_TRUE(reg->UserService());
  EXPECT_THAT(reg->UserService()->IsDomainApproved(ctx, "acme.org"), IsOk());
  EXPECT_EQ(identities->listed, 0);
  // Holding the old service keeps it alive through the rewiring, so the new one can't be given the
  // same address and the comparison below is meaningful.
  std::shared_ptr<users::Service> before = reg->UserService();
  // The same store is passed again on purpose: the call is made for the new service it builds,
  // which takes the provider recorded above.
  reg->SetUserStore(set.Users);
  EXPECT_NE(reg->UserService(), before);
  EXPECT_THAT(reg->UserService()->IsDomainApproved(ctx, "acme.org"), IsOk());
  EXPECT_EQ(identities->listed, 1);
}

// The record is stored under the ID "dev" and read back through an actor made from the anonymous
// principal, so a matching home page proves that the two meet.
TEST_F(SettingsTest, TheAnonymousActorReadsTheSettingsOfUserDev) {
  ASSERT_THAT(reg->UserService()->StorePut(ctx, "dev", users::UserRecord{.UID = "dev", .HomePage = "/dev-home"}),
              IsOk());
  auto settings = reg->UserSettings(models::NewActor(anonymous));
  ASSERT_THAT(settings, IsOk());
  EXPECT_EQ(settings->HomePage, "/dev-home");
}

class PublishedResetTest : public LiveWorldTest {
 protected:
  // Reads the row from the store and not from the experiment object, so the tests see what was
  // written. A failed read is reported by the expectation and gives an empty row, because a fatal
  // assertion can't be used in a function that returns a value.
  models::ResolvedExperiment Row(const LabExperimentPtr& exp) {
    auto row = set.Experiments->GetByID(ctx, exp->Record().ScenarioID, exp->Record().ID);
    EXPECT_THAT(row, IsOk());
    return row.value_or(models::ResolvedExperiment{});
  }
};

// The two refusals differ: a signed-in caller of too low a tier gets "insufficient tier", while
// the anonymous one is told that authentication is required.
TEST_F(PublishedResetTest, CallersBelowAdministratorAreRefusedBeforeAnyListing) {
  EXPECT_THAT(reg->ResetPublishedExperiments(ctx, models::NewActor(pro)), StatusIs("insufficient tier"));
  EXPECT_THAT(reg->ResetPublishedExperiments(ctx, models::NewActor(anonymous)),
              FailsWith(&auth::ErrAuthenticationRequired));
  EXPECT_THAT(reg->CleanupDevWorkbench(ctx, models::NewActor(ada), std::chrono::hours(24 * 7)),
              StatusIs("insufficient tier"));
}

// Every published scenario is tried; the failures are joined at the end, naming their
// experiments, and the others stay reseeded. A scenario without an experiment is passed over.
TEST_F(PublishedResetTest, EveryFailureIsRecordedAndTheOthersAreReseeded) {
  // Positions run from 0, so exps[1] is p2 and exps[3] is p4, the two made to fail; 0, 2 and 4 are
  // p1, p3 and p5.
  std::vector<LabExperimentPtr> exps;
  for (std::string name : {"p1", "p2", "p3", "p4", "p5"}) {
    labscenario::Scenario s = Deploy(admin, acme_published, HerdText(name));
    exps.push_back(Seeded(admin, s.ID()));
    ASSERT_TRUE(exps.back());
  }
  // Has no experiment and isn't kept in exps. If it were treated as a failure, it would add an
  // error of its own to the result.
  Deploy(admin, acme_published, HerdText("bare"));
  // Taken before the reset, as the baseline against which a later UpdatedAt shows that an
  // experiment was reseeded.
  std::vector<models::Time> updated;
  for (const LabExperimentPtr& exp : exps) updated.push_back(Row(exp).UpdatedAt);
  // Two of them cannot be reseeded: their rows say a run is in progress.
  Force("experiments", "status = 'running'", exps[1]->Record().ID.String());
  Force("experiments", "status = 'running'", exps[3]->Record().ID.String());
  for (const LabExperimentPtr& exp : exps) ASSERT_THAT(exp->Refresh(ctx), IsOk());

  Status reset = reg->ResetPublishedExperiments(ctx, models::NewActor(admin));
  ASSERT_FALSE(reset.ok());
  const std::string text = reset.error().message();
  EXPECT_THAT(text, HasSubstr("refreshing experiment " + exps[1]->Record().ID.String() + ": "));
  EXPECT_THAT(text, HasSubstr("refreshing experiment " + exps[3]->Record().ID.String() + ": "));
  // The sentinel is still found although the error was wrapped with %w and then joined with
  // another one.
  EXPECT_TRUE(Is(reset.error(), ostrel::ErrRunInProgress));
  // The three others must be absent from the error text and carry a newer UpdatedAt. As p3 and p5
  // come after a failing one in this list, stopping at the first error would be noticed.
  for (int i : {0, 2, 4}) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(exps[i]->Record().ID.String())));
    EXPECT_GT(Row(exps[i]).UpdatedAt, updated[i]) << "p" << i + 1 << " was not reseeded";
  }
  for (const LabExperimentPtr& exp : exps) EXPECT_THAT(exp->Wait(ctx), IsOk());
}

// With a limit of 7 days, the scenario deployed 8 days ago goes and the one from 6 days ago stays.
// The never deployed one stays too, although its zero time would make it the oldest of all.
TEST_F(PublishedResetTest, CleanupDeletesOnlyExpiredDevScenariosAndCountsThem) {
  using std::chrono::hours;
  // The cleanup reads the clock itself a little later. Ages a full day or more from the limit keep
  // that gap from changing the outcome.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // Backdates a row by writing its deployment time as whole seconds since the epoch, now minus the
  // given age.
  auto deployed = [&](const models::Scenario& s, hours ago) {
    Force("scenarios",
          "deployed_at = to_timestamp(" +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>((now - ago).time_since_epoch()).count()) +
              ")",
          s.ID.String());
  };
  models::Scenario old_one = Deploy(admin, acme_dev, HerdText("old")).Record();
  models::Scenario recent = Deploy(admin, acme_dev, HerdText("recent")).Record();
  models::Scenario never = Deploy(admin, acme_dev, HerdText("never")).Record();
  deployed(old_one, hours(24 * 8));
  deployed(recent, hours(24 * 6));
  Force("scenarios", "deployed_at = to_timestamp(0)", never.ID.String());  // the zero time: never deployed
  // Expired as well, but its deletion fails: its folder is gone, so its content is missing.
  models::Scenario stuck = Scenario(open_dev, "stuck");
  deployed(stuck, hours(24 * 30));

  auto count = reg->CleanupDevWorkbench(ctx, models::NewActor(admin), hours(24 * 7));
  ASSERT_THAT(count, IsOk());
  // Two have expired, the 8-day and the 30-day one, but the second can't be deleted, so the count
  // is 1 and the call still succeeds.
  EXPECT_EQ(*count, 1);
  EXPECT_THAT(set.Scenarios->GetByID(ctx, old_one.ID), FailsWith(&models::ErrNotFound));
  EXPECT_THAT(set.Scenarios->GetByID(ctx, recent.ID), IsOk());
  EXPECT_THAT(set.Scenarios->GetByID(ctx, never.ID), IsOk());
  EXPECT_THAT(set.Scenarios->GetByID(ctx, stuck.ID), IsOk());
  // The text is that of the deletion step, not of the resolving step, so the stuck scenario was
  // resolved and failed only when it was to be deleted.
  EXPECT_THAT(Logged(), ::testing::Contains(HasSubstr("cleanup: deleting dev scenario row")));
}

}  // namespace
}  // namespace ot::registry
