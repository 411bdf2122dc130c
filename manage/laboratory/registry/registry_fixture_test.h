// A registry over a fresh application database and a scratch labs root, with the operator
// token in its own environment lookup, and a small world of two labs: "open" (public) and
// "acme" (private, root domain acme.org) with workbenches, scenarios, a default experiment
// and a guest link.
#pragma once
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "data/pg/stores/store_fixture_test.h"
#include "manage/laboratory/lab/lab_fixture_test.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/resolver.h"

namespace ot::registry {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;
using ::testing::StartsWith;

inline constexpr std::string_view kOperatorToken = "operator-token-for-tests";
inline constexpr std::string_view kGuestKey = "aaaaaaaa-bbbbbbbb-cccccccc-dddddddd";

class RegistryTest : public stores::StoreTest {
 protected:
  void SetUp() override {
    stores::StoreTest::SetUp();
    root = (scratch.path() / "labs").string();
    secrets = *secrets::NewMemoryStore(secrets::LoadOnNeed{std::make_shared<lab::SecretsBackend>()});
    auth::SetTokenStore(set.Tokens);
    auth::SetSessionRevocations(set.SessionRevocations);
    env = {{"OT_ADMIN_TOKEN", std::string(kOperatorToken)}};
  }
  void TearDown() override {
    if (reg) reg->Close();
    reg.reset();
    auth::ResetDefaultResolver();
    auth::SetTokenStore(nullptr);
    auth::SetSessionRevocations(nullptr);
    stores::StoreTest::TearDown();
  }

  // A registry with the user store, not started.
  std::shared_ptr<Registry> Make(bool with_users = true) {
    auto made = Registry::New(root, set, dataset, secrets);
    EXPECT_TRUE(made.ok()) << made.error().message();
    if (!made.ok()) return nullptr;
    std::shared_ptr<Registry> r = *made;
    r->SetEnvLookup([this](std::string_view name) -> std::optional<std::string> {
      std::lock_guard lock(env_mu);
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    r->SetLogger(&logger);
    if (with_users) r->SetUserStore(set.Users);
    return r;
  }
  // Started, with every lab boot ended (without a roster file: the lab "local" is there too).
  void Started() {
    reg = Make();
    ASSERT_TRUE(reg);
    ASSERT_THAT(reg->Start(ctx), IsOk());
    AwaitBoots();
  }
  // An actor for a scenario of a lab no boot creates waits for every boot, then finds nothing.
  void AwaitBoots() {
    auto none = reg->CreateActor(ctx, models::ByToken{auth::AdminPrincipal("root@ops.example")},
                                 access::FriendlyScenario{.LabSlug = *models::ParseSlug("no-such-lab"),
                                                          .WorkbenchSlug = *models::ParseSlug("dev"),
                                                          .ScenarioSlug = *models::ParseSlug("none")});
    ASSERT_FALSE(none.ok());
    ASSERT_TRUE(Is(none.error(), models::ErrNotFound)) << none.error().message();
  }

  // The two labs and their rows.
  void World() {
    open = Lab("open", "", true);
    acme = Lab("acme", "acme.org");
    open_dev = Workbench(open, "dev");
    open_published = Workbench(open, "published", models::WorkbenchPublished);
    acme_dev = Workbench(acme, "dev");
    acme_published = Workbench(acme, "published", models::WorkbenchPublished);
    User("u-ada");
    ada_home = Workbench(acme, "ada", models::WorkbenchPersonal, "u-ada");
    herd = Scenario(open_dev, "herd");
    open_shown = Scenario(open_published, "shown");
    flock = Scenario(acme_dev, "flock");
    shown = Scenario(acme_published, "shown");
    auto exp = set.Experiments->Create(ctx, {.ScenarioID = flock.ID, .Slug = stores::S("default"), .Status = "ready"});
    ASSERT_TRUE(exp.ok()) << exp.error().message();
    flock_default = *exp;
    ASSERT_TRUE(set.GuestLinks->Create(ctx, acme.ID, shown.ID, kGuestKey).ok());
  }

  models::Actor Build(const auth::Principal& who, const access::Target& target) {
    auto made = reg->CreateActor(ctx, models::ByToken{who}, target);
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.value_or(models::Actor{});
  }

  std::vector<std::string> Logged() {
    std::lock_guard lock(log_mu);
    return lines;
  }

  // The world, read by table cases.
 public:
  const auth::Principal ada = auth::NewPrincipal("u-ada", auth::TierFree, "ada@acme.org");
  const auth::Principal zed = auth::NewPrincipal("u-zed", auth::TierFree, "zed@elsewhere.org");
  const auth::Principal pro = auth::NewPrincipal("u-pro", auth::TierPro, "pro@elsewhere.org");
  const auth::Principal admin = auth::AdminPrincipal("root@ops.example");
  const auth::Principal anonymous = auth::AnonymousPrincipal();

  ot::testing::ScratchDir scratch;
  std::string root;
  std::shared_ptr<secrets::MemoryStore> secrets;
  std::mutex env_mu;
  std::map<std::string, std::string> env;
  std::mutex log_mu;
  std::vector<std::string> lines;
  log::Logger logger{[this](std::string_view line) {
    std::lock_guard lock(log_mu);
    lines.emplace_back(line);
  }};
  std::shared_ptr<Registry> reg;
  ostrel::DatasetBackend dataset{};  // none unless a test runs real experiments

  models::Lab open, acme;
  models::Workbench open_dev, open_published, acme_dev, acme_published, ada_home;
  models::Scenario herd, open_shown, flock, shown;
  models::ResolvedExperiment flock_default;
};

}  // namespace ot::registry
