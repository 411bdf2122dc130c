// The roster applied at Start and the lab boots, with the boot's sync and workbench steps as
// recorded fakes that can be held at a gate or made to fail.
#include <fstream>
#include <stdexcept>
#include <thread>

#include "manage/laboratory/registry/gates_test.h"
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::registry {
namespace {

using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

class BootsTest : public RegistryTest {
 protected:
  // A registry with fake boot steps, started; boots are not awaited.
  void StartWithFakes() {
    reg = Make();
    ASSERT_TRUE(reg);
    BootSteps steps;
    steps.SyncLab = [this](const Context& c, lab::Lab& live, const models::Actor& op) -> Status {
      Record("sync " + live.Slug().String());
      EXPECT_TRUE(op.Principal().Admin());
      if (hold_sync) sync_gate.Pass();
      if (wait_for_cancel) {
        sync_gate.arrived->Complete();
        (void)sync::Signal().Wait(c);  // until the boot context ends
        return c.Err();
      }
      if (throw_in_sync) throw std::runtime_error("sync blew up");
      if (fail_sync) return Fail(Error::New("git remote unreachable"));
      return {};
    };
    steps.EnsureReservedWorkbenches = [this](const Context&, const models::LabID& id) -> Status {
      Record("workbenches " + id.String());
      if (fail_workbenches) return Fail(Error::New("workbench folder refused"));
      return {};
    };
    reg->SetBootSteps(steps);
    ASSERT_THAT(reg->Start(ctx), IsOk());
  }
  void WriteRoster(std::string_view text) {
    std::filesystem::create_directories(root);
    std::ofstream(root + "/manifest.yaml") << text;
  }
  void Record(const std::string& step) {
    std::lock_guard lock(mu);
    seen.push_back(step);
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
  models::Lab LabRow(std::string_view slug) {
    auto row = set.Labs->GetBySlug(ctx, *models::ParseSlug(slug));
    EXPECT_TRUE(row.ok()) << slug;
    return row.value_or(models::Lab{});
  }
  // The slugs of the labs marked default.
  std::vector<std::string> Defaults() {
    auto rows = db_->Query(ctx, "SELECT slug FROM labs WHERE is_default ORDER BY slug");
    EXPECT_TRUE(rows.ok());
    std::vector<std::string> out;
    if (rows.ok()) {
      for (const auto& row : *rows) out.push_back(row.Text(0));
    }
    return out;
  }
  bool Warned(std::string_view text) {
    for (const std::string& line : Logged()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::mutex mu;
  std::vector<std::string> seen;
  Gate sync_gate;
  std::atomic<bool> hold_sync{false}, wait_for_cancel{false}, throw_in_sync{false};
  std::atomic<bool> fail_sync{false}, fail_workbenches{false};
};

TEST_F(BootsTest, WithoutARosterTheLocalLabIsPublicAndEveryReadyLabBoots) {
  models::Lab other = Lab("acme", "acme.org");
  StartWithFakes();
  AwaitBoots();
  models::Lab local = LabRow("local");
  EXPECT_TRUE(local.AllowPublicAccess);
  EXPECT_TRUE(Defaults().empty());
  // Only the roster lab is synced; every ready lab gets its reserved workbenches.
  EXPECT_THAT(Seen(), UnorderedElementsAre("sync local", "workbenches " + local.ID.String(),
                                           "workbenches " + other.ID.String()));
}

TEST_F(BootsTest, RosterEntriesAreAppliedInOrderAndTheFirstAppliedDefaultWins) {
  WriteRoster(R"(labs:
  - folder: Not_A_Slug
    default: true
  - folder: alpha
    default: true
  - domain: nowhere.org
  - folder: beta
    default: true
)");
  StartWithFakes();
  AwaitBoots();
  EXPECT_THAT(Defaults(), ElementsAre("alpha"));
  (void)LabRow("beta");
  EXPECT_TRUE(Warned("boot: applying roster lab row"));
  EXPECT_TRUE(Warned("Not_A_Slug"));
  EXPECT_TRUE(Warned("boot: lab roster row has no folder; skipping"));
  bool named_second = false;
  for (const std::string& line : Logged()) {
    named_second = named_second || (line.find("marks more than one lab default") != std::string::npos &&
                                    line.find("beta") != std::string::npos);
  }
  EXPECT_TRUE(named_second);
  // No "local" fallback once the roster has entries.
  EXPECT_FALSE(set.Labs->GetBySlug(ctx, *models::ParseSlug("local")).ok());
}

TEST_F(BootsTest, AnUnreadableRosterFallsBackToTheLocalLab) {
  std::filesystem::create_directories(root + "/manifest.yaml");  // a folder, not a file
  StartWithFakes();
  AwaitBoots();
  EXPECT_TRUE(Warned("boot: reading lab roster; falling back to local lab"));
  EXPECT_TRUE(LabRow("local").AllowPublicAccess);
}

TEST_F(BootsTest, AFailedBootRefusesTheLabUntilASyncSucceeds) {
  World();
  WriteRoster("labs:\n  - folder: acme\n    root_domain: acme.org\n");
  fail_sync = true;
  fail_workbenches = true;
  StartWithFakes();
  AwaitBoots();
  std::optional<Error> failure = reg->bootFailure(acme.ID);
  ASSERT_TRUE(failure);
  // One failure, joined from both causes.
  EXPECT_THAT(failure->message(), StartsWith("lab " + acme.ID.String() + " did not boot: "));
  EXPECT_THAT(failure->message(), HasSubstr("git remote unreachable"));
  EXPECT_THAT(failure->message(), HasSubstr("ensuring reserved workbenches: workbench folder refused"));
  // A lab not in the roster is not synced: only its workbenches failed.
  std::optional<Error> open_failure = reg->bootFailure(open.ID);
  ASSERT_TRUE(open_failure);
  EXPECT_THAT(open_failure->message(), Not(HasSubstr("git remote unreachable")));

  const auth::Principal& member = ada;
  for (const access::Target& target : std::vector<access::Target>{
           access::LabTarget{acme.ID}, access::ScenarioByID{.ScenarioID = flock.ID},
           access::WorkbenchByID{.WorkbenchID = acme_dev.ID}, access::ExperimentTarget{flock.ID, flock_default.ID}}) {
    SCOPED_TRACE(access::TypeName(target));
    auto refused = reg->CreateActor(ctx, models::ByToken{member}, target);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message(), StartsWith("lab " + acme.ID.String() + " did not boot: "));
  }
  // A resync is accepted, and a successful sync clears the failure.
  auto resync = reg->CreateActor(ctx, models::ByToken{member}, access::LabResync{acme.ID});
  ASSERT_TRUE(resync.ok()) << resync.error().message();
  auto live = reg->NewLabObjects(ctx, *resync);
  ASSERT_TRUE(live.ok() && live->Lab);
  auto synced = live->Lab->Sync(ctx, *resync, std::nullopt);
  ASSERT_TRUE(synced.ok()) << synced.error().message();
  EXPECT_FALSE(reg->bootFailure(acme.ID));
  EXPECT_TRUE(reg->CreateActor(ctx, models::ByToken{member}, access::LabTarget{acme.ID}).ok());
}

TEST_F(BootsTest, ActorsWaitForTheirLabsBootAndLabsMadeAfterStartCountAsBooted) {
  hold_sync = true;
  StartWithFakes();
  sync_gate.arrived->Wait();  // the boot of "local" is held
  models::Lab local = LabRow("local");

  // A context that is already cancelled ends the wait with its error.
  auto [cancelled, cancel] = Context::WithCancel(ctx);
  cancel(std::nullopt);
  auto waited = reg->CreateActor(cancelled, models::ByToken{admin}, access::LabTarget{local.ID});
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(Is(waited.error(), ErrCanceled));

  // A lab created after Start was never planned: no wait, no failure.
  models::Lab fresh = Lab("fresh", "fresh.org");
  EXPECT_TRUE(reg->CreateActor(ctx, models::ByToken{admin}, access::LabTarget{fresh.ID}).ok());
  EXPECT_FALSE(reg->bootFailure(fresh.ID));

  // A scenario of a lab the held boot has not made yet: the actor waits for every boot, then
  // resolves what the boot made.
  std::optional<Result<models::Actor>> resolved;
  std::thread asker([&] {
    resolved = reg->CreateActor(ctx, models::ByToken{admin},
                                access::FriendlyScenario{.LabSlug = *models::ParseSlug("later"),
                                                         .WorkbenchSlug = *models::ParseSlug("dev"),
                                                         .ScenarioSlug = *models::ParseSlug("herd")});
  });
  // The lab, its workbench and its scenario appear at once, whenever the asker first looks: made
  // under a slug nobody asks for, then renamed in one statement. Made row by row, an asker that
  // found the lab before its scenario existed would not wait (the lab counts as booted) and
  // report the scenario missing.
  models::Lab later = Lab("later-unseen", "", true);
  Scenario(Workbench(later, "dev"), "herd");
  ASSERT_TRUE(db_->Exec(ctx, "UPDATE labs SET slug = 'later' WHERE id = $1::uuid", {later.ID.String()}).ok());
  sync_gate.open->Complete();
  asker.join();
  ASSERT_TRUE(resolved && resolved->ok()) << (resolved ? resolved->error().message() : "no answer");
  EXPECT_EQ((*resolved)->Objects().Scenario->Scenario.Slug.String(), "herd");
}

TEST_F(BootsTest, CloseCancelsARunningBootAndWaitsForIt) {
  wait_for_cancel = true;
  StartWithFakes();
  sync_gate.arrived->Wait();
  reg->Close();  // returns only once the boot has seen its context end
  std::optional<Error> failure = reg->bootFailure(LabRow("local").ID);
  ASSERT_TRUE(failure);
  EXPECT_THAT(failure->message(), HasSubstr("context canceled"));
}

TEST_F(BootsTest, AThrowingSyncIsRecordedAsTheBootFailure) {
  throw_in_sync = true;
  StartWithFakes();
  AwaitBoots();
  std::optional<Error> failure = reg->bootFailure(LabRow("local").ID);
  ASSERT_TRUE(failure);
  EXPECT_THAT(failure->message(), HasSubstr("unexpected exception: sync blew up"));
  EXPECT_THAT(Seen(), ElementsAre("sync local", "workbenches " + LabRow("local").ID.String()));
}

TEST_F(BootsTest, TheRealBootMakesTheReservedWorkbenches) {
  Started();
  models::Lab local = LabRow("local");
  auto benches = set.Workbenches->ListByParentID(ctx, local.ID);
  ASSERT_TRUE(benches.ok());
  std::vector<std::string> slugs;
  for (const models::Workbench& wb : *benches) slugs.push_back(wb.Slug.String());
  EXPECT_THAT(slugs, UnorderedElementsAre("dev", "published"));
  EXPECT_FALSE(reg->bootFailure(local.ID));
}

}  // namespace
}  // namespace ot::registry
