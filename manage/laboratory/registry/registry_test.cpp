/*
 * Checks what a registry demands before it runs and what it answers at the edges of its life. The
 * tests construct, start and close registries, and read the order of the boot checks from side
 * effects: which error comes back, whether the root directory exists, whether the operator can be
 * had, whether an unsettled row survives. The fixture supplies the root, stores, environment map
 * and principals the tests share. Rows meant for boot recovery must be in the database before
 * Start is called.
 */
#include <sys/stat.h>

#include <fstream>

#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::registry {
namespace {

TEST_F(RegistryTest, NewNeedsASecretStoreAndDefaultsTheRoot) {
  // The root is given here, so the error can only come from the null secret store; the empty root
  // is tried separately below.
  auto none = Registry::New(root, set, {}, nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "registry: no secret store");
  auto defaulted = Registry::New("", set, {}, secrets);
  ASSERT_TRUE(defaulted.ok()) << defaulted.error().message();
  EXPECT_EQ((*defaulted)->Root(), "ostrel-root");
  EXPECT_EQ((*defaulted)->ContentRoot(), "ostrel-root");
  (*defaulted)->Close();
}

TEST_F(RegistryTest, StartChecksTheEnvironmentBeforeTheTokenAndTheTokenBeforeTheRoot) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string message_start;
  };
  // The second case has two faults, a malformed OT_ENV and no token, so the message it gets shows
  // which check runs first.
  const std::vector<Case> cases = {
      {"no token", {}, "boot: OT_ADMIN_TOKEN is not set; boot syncs the roster labs"},
      {"a bad environment with no token", {{"OT_ENV", "Not A Slug"}}, "boot: OT_ENV=\"Not A Slug\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env = c.env;
    auto r = Make();
    ASSERT_TRUE(r);
    Status started = r->Start(ctx);
    ASSERT_FALSE(started.ok());
    EXPECT_THAT(started.error().message(), StartsWith(c.message_start));
    // A successful Start leaves the root directory in place, so its absence shows that the failure
    // came before that step.
    EXPECT_FALSE(std::filesystem::exists(root));
    // The operator was never built.
    EXPECT_TRUE(Is(r->OperatorActor(ctx, access::CallerOnly{}).error(), ErrActorNotBuilt));
    r->Close();  // after a failed Start
  }
}

TEST_F(RegistryTest, ASingleLabCheckoutIsRefusedAfterTheOperatorAndBeforeRecovery) {
  std::filesystem::create_directories(root);
  std::ofstream(root + "/lab.yaml") << "name: one\n";
  // Boot recovery would remove this unsettled row.
  models::Lab l = Lab("acme", "acme.org");
  models::Workbench wb = Workbench(l, "dev");
  models::Scenario unsettled = Scenario(wb, "half");
  // Without the forced 'creating' state the row would be settled, and its survival would prove
  // nothing about recovery.
  Force("scenarios", "lifecycle_state = 'creating'", unsettled.ID.String());

  reg = Make();
  Status started = reg->Start(ctx);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(),
            "boot: " + root +
                " is a single lab checkout (it has a lab.yaml); the store root is now a LABS root — point "
                "-runDir/OT_RUNDIR at the parent directory holding your lab checkouts (e.g. -runDir "
                "/workspace/labs)");
  // These checks bracket the refusal: an operator that can be had means its step was done, and a
  // count of 1 means recovery had not yet run.
  EXPECT_TRUE(reg->OperatorActor(ctx, access::CallerOnly{}).ok());
  auto count = db_->QueryRow(ctx, "SELECT count(*) FROM scenarios WHERE slug = 'half'");
  ASSERT_TRUE(count.ok()) << count.error().message();
  EXPECT_EQ(count->Text(0), "1");
}

TEST_F(RegistryTest, StartedRegistryHasAnAdministratorOperatorWithNoRecords) {
  models::Lab l = Lab("acme", "acme.org");
  models::Workbench wb = Workbench(l, "dev");
  models::Scenario unsettled = Scenario(wb, "half");
  Force("scenarios", "lifecycle_state = 'creating'", unsettled.ID.String());
  // Recovery runs inside Start, so the row has to be unsettled before this call.
  Started();
  EXPECT_TRUE(std::filesystem::is_directory(root));
  auto op = reg->OperatorActor(ctx, access::CallerOnly{});
  ASSERT_TRUE(op.ok()) << op.error().message();
  EXPECT_TRUE(op->Principal().Admin());
  // A caller-only target has nothing to resolve, so the operator's objects stay empty; the lab
  // target below fills in Lab.
  EXPECT_EQ(op->Objects(), models::ActorObjects{});
  // A fresh operator actor for a target resolves it as the administrator: a private lab.
  auto for_lab = reg->OperatorActor(ctx, access::LabTarget{l.ID});
  ASSERT_TRUE(for_lab.ok()) << for_lab.error().message();
  EXPECT_EQ(for_lab->Objects().Lab->ID, l.ID);
  // Boot recovery ran: the unsettled row is gone.
  auto count = db_->QueryRow(ctx, "SELECT count(*) FROM scenarios WHERE slug = 'half'");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count->Text(0), "0");
}

TEST_F(RegistryTest, CloseBeforeStartEndsWithShuttingDownAndRefusesAdmission) {
  reg = Make();
  reg->Close();
  Status started = reg->Start(ctx);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(Is(started.error(), ErrShuttingDown));
  bool built = false;
  // The zero id is registered nowhere, yet the answer is shutdown and not ErrNotFound: admit looks
  // at closing_ before the experiment table and returns before build.
  Status admitted = reg->admitExperiment(models::ExperimentID{}, [&] {
    built = true;
    return Status{};
  });
  ASSERT_FALSE(admitted.ok());
  EXPECT_EQ(admitted.error().message(), "the server is shutting down; try again in a moment");
  EXPECT_FALSE(built);
  reg->Close();  // a second Close is harmless
}

TEST_F(RegistryTest, AdmissionOfAnUnknownExperimentIsNotFound) {
  Started();
  // With the registry open, admit gets as far as the table lookup and fails there, putting the id
  // in front of the wrapped error.
  Status admitted = reg->admitExperiment(models::ExperimentID{}, [] { return Status{}; });
  ASSERT_FALSE(admitted.ok());
  EXPECT_TRUE(Is(admitted.error(), models::ErrNotFound));
  EXPECT_THAT(admitted.error().message(), StartsWith("experiment "));
}

TEST_F(RegistryTest, HealthIsForAdministratorsOnly) {
  struct Case {
    std::string name;
    std::optional<Residency> policy;
    int max;
  };
  // A limit of zero or below reads as 100, the same as no policy: 0 and -3 both give 100, while 7
  // stays 7. ReplaceResident reports 1.
  const std::vector<Case> cases = {
      {"no policy", std::nullopt, 100},       {"replace", ReplaceResident{}, 1},
      {"refuse at 0", RefuseAtLimit{0}, 100}, {"refuse at -3", RefuseAtLimit{-3}, 100},
      {"refuse at 7", RefuseAtLimit{7}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Make();
    if (c.policy) r->SetResidency(*c.policy);
    auto health = r->RuntimeHealth(models::NewActor(admin));
    ASSERT_TRUE(health.ok());
    EXPECT_EQ(*health, (RuntimeHealth{.ExperimentsLive = 0, .ExperimentsMax = c.max}));
    EXPECT_EQ(health->JSON(), "{\"experiments_live\":0,\"experiments_max\":" + std::to_string(c.max) + "}");
    r->Close();
  }
  reg = Make();
  // An anonymous caller is told to authenticate, while signed-in callers below administrator are
  // told that their tier is too low.
  for (const auto& [who, message] : std::vector<std::pair<auth::Principal, std::string>>{
           {anonymous, "authentication required"}, {pro, "insufficient tier"}, {ada, "insufficient tier"}}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(reg->RuntimeHealth(models::NewActor(who)).error().message(), message);
    EXPECT_EQ(reg->MirrorHealth(models::NewActor(who), "x").error().message(), message);
  }
  auto mirror = reg->MirrorHealth(models::NewActor(admin), "any");
  ASSERT_TRUE(mirror.ok());
  // For an administrator an arbitrary mirror name yields a value with Running false, not an error.
  EXPECT_FALSE(mirror->Running);
}

TEST_F(RegistryTest, SessionsOnTheDesktop) {
  Started();
  auto minted = reg->MintSession(ctx, auth::BearerCredential("an-id-token"));
  ASSERT_FALSE(minted.ok());
  EXPECT_EQ(minted.error().message(), "session cookies are not configured");
  // Ending a session succeeds even where minting one is refused for lack of configuration.
  EXPECT_THAT(reg->EndSession(ctx, auth::SessionCookieCredential("cookie")), IsOk());
}

}  // namespace
}  // namespace ot::registry
