// Residency over real lab experiments: a tiny scenario on disk, DuckDB datasets and the
// application database. Kept out of the thread-sanitizer run (DuckDB is not instrumented).
#include <filesystem>
#include <fstream>
#include <sstream>

#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::registry {
namespace {

namespace fs = std::filesystem;

// Two states that alternate, idle to grazing and back, with a fixed dwell of 1 and four default
// turns, which keeps a real run short. The text "run_seed: 11" is searched for by the test that
// changes the scenario, so an edit here has to keep it or change both.
constexpr std::string_view kHerd = R"(type: ostrel_scenario
name: herd
run_seed: 11
default_turns: 4
scheduling: {clock: tick, work: frame}
state_machines:
  Cow:
    init_state: idle
    spawn: {seed: 20}
    states:
      idle:
        events:
          - name: graze
            actions: [{type: transition, state: grazing}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
      grazing:
        events:
          - name: rest
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";

// Builds the registry directly with the native dataset functions, so acquisitions read and write
// real files under root. Tests get experiments through AcquireToRun and compare files, log lines
// and resident state.
class ResidencyRealTest : public RegistryTest {
 protected:
  // The order matters: World makes the rows, Deploy puts the scenario file where they expect it,
  // and the lookup, logger and user store are set before Start, which already needs the
  // environment.
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    // The published scenario the guest link opens, with its deployed file and a default
    // experiment that has nothing on disk yet.
    Deploy("acme/published/shown");
    // The row says "ready" although no dataset exists. That mismatch is what the first acquisition
    // has to notice and repair.
    auto exp = set.Experiments->Create(ctx, {.ScenarioID = shown.ID, .Slug = stores::S("default"), .Status = "ready"});
    ASSERT_TRUE(exp.ok()) << exp.error().message();
    shown_default = *exp;
    auto made = Registry::New(root, set, ostrel::NativeDataset(), secrets);
    ASSERT_TRUE(made.ok()) << made.error().message();
    reg = *made;
    // Names are looked up in the test's map and a missing one reads as unset, so the result does
    // not depend on the environment of the process running the tests.
    reg->SetEnvLookup([this](std::string_view name) -> std::optional<std::string> {
      std::lock_guard lock(env_mu);
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    reg->SetLogger(&logger);
    reg->SetUserStore(set.Users);
    ASSERT_THAT(reg->Start(ctx), IsOk());
  }

  void Deploy(const std::string& folder) {
    fs::create_directories(root + "/" + folder);
    std::ofstream(root + "/" + folder + "/herd.yaml") << kHerd;
  }
  // Returns an empty string when the file cannot be opened, so a caller comparing contents must
  // first check that the earlier read was not empty.
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // A failure is recorded but does not stop the test, because ASSERT macros cannot be used in a
  // function that returns a value. Callers get null and have to assert on it before using the
  // pointer.
  LabExperimentPtr AcquireToRun(const models::ResolvedExperiment& row) {
    auto got = reg->acquire(ctx, row.ScenarioID, row.ID, Registry::Need::kToRun);
    EXPECT_TRUE(got.ok()) << got.error().message();
    return got.value_or(nullptr);
  }

  models::ResolvedExperiment shown_default;
};

TEST_F(ResidencyRealTest, AnExperimentWithNothingOnDiskIsReseededRunAndCheckpointed) {
  LabExperimentPtr exp = AcquireToRun(shown_default);
  ASSERT_TRUE(exp);
  EXPECT_TRUE(exp->ResidentRun());
  EXPECT_EQ(exp->Status(), "ready");
  EXPECT_EQ(exp->Err(), std::nullopt);
  EXPECT_TRUE(fs::exists(exp->DatasetPath()));
  // Nothing waits between the acquisition and this read, so a checkpoint found here shows that the
  // acquisition returned only after the replacement run had been saved.
  auto checkpoint = exp->NewestCheckpoint();
  ASSERT_TRUE(checkpoint.ok()) << checkpoint.error().message();
  EXPECT_FALSE(checkpoint->empty());
  // One canonical object per id.
  EXPECT_EQ(*reg->experimentByID(ctx, shown.ID, shown_default.ID), exp);
  Registry::ActiveIDs active = reg->ActiveExperiment();
  EXPECT_TRUE(active.ok);
  EXPECT_EQ(active.ExperimentID, shown_default.ID);
}

TEST_F(ResidencyRealTest, AGuestsRefreshAndEvictAreRefusedAndTheDatasetIsUntouched) {
  LabExperimentPtr exp = AcquireToRun(shown_default);
  ASSERT_TRUE(exp);
  // Taken before the refused calls, so the comparison at the end would catch a refresh that
  // rewrote the dataset before checking permission.
  std::string before = Bytes(exp->DatasetPath());
  ASSERT_FALSE(before.empty());
  models::Actor guest = Build(anonymous, access::GuestGrant{.LabID = acme.ID, .Key = std::string(kGuestKey)});
  Result<LabExperimentPtr> refreshed = reg->RefreshExperiment(ctx, guest, exp);
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error().message(),
            "experiment " + shown_default.ID.String() + ": scenario is read-only on this workbench");
  Result<bool> evicted = reg->EvictExperiment(ctx, guest, exp);
  ASSERT_FALSE(evicted.ok());
  EXPECT_TRUE(Is(evicted.error(), models::ErrReadOnly));
  EXPECT_TRUE(exp->ResidentRun());
  EXPECT_EQ(Bytes(exp->DatasetPath()), before);
}

TEST_F(ResidencyRealTest, AnEvictedExperimentComesBackFromItsCheckpointAndCloseRestsIt) {
  LabExperimentPtr exp = AcquireToRun(shown_default);
  ASSERT_TRUE(exp);
  // Eviction needs write access to the scenario, which the operator has as administrator.
  auto op = reg->OperatorActor(ctx, access::ScenarioByID{.ScenarioID = shown.ID});
  ASSERT_TRUE(op.ok()) << op.error().message();
  std::vector<std::string> aspects;
  std::mutex aspects_mu;
  reg->OnChange([&](const models::Change& change) {
    std::lock_guard lock(aspects_mu);
    if (const auto* e = std::get_if<models::ExperimentChanged>(&change)) aspects.push_back(e->Aspect.String());
  });
  Result<bool> evicted = reg->EvictExperiment(ctx, *op, exp);
  ASSERT_THAT(evicted, IsOk());
  // False means the run was discarded in favour of an existing checkpoint; true would mean that
  // the experiment had been reseeded.
  EXPECT_FALSE(*evicted);
  EXPECT_FALSE(exp->ResidentRun());
  {
    std::lock_guard lock(aspects_mu);
    EXPECT_EQ(aspects, std::vector<std::string>{"reset"});
  }
  // The first acquisition had nothing on disk and so logged a replacement already. Comparing
  // counts before and after, instead of looking for the text, keeps that earlier line from being
  // mistaken for a second reseed.
  size_t replacements_before = 0;
  for (const std::string& line : Logged()) {
    if (line.find("replacing it from its scenario's seed") != std::string::npos) ++replacements_before;
  }
  // Eviction drops the run but not the table entry, so the same object comes back and pointers
  // held across the eviction stay current.
  EXPECT_EQ(AcquireToRun(shown_default), exp);
  EXPECT_TRUE(exp->ResidentRun());
  size_t replacements_after = 0;
  for (const std::string& line : Logged()) {
    if (line.find("replacing it from its scenario's seed") != std::string::npos) ++replacements_after;
  }
  EXPECT_EQ(replacements_after, replacements_before);  // loaded, not reseeded
  reg->Close();
  EXPECT_FALSE(exp->ResidentRun());
}

// Opening a published scenario from rows readies its default experiment as the operator: one
// is seeded and run when there is none, and one seeded from an older config is reseeded.
TEST_F(ResidencyRealTest, OpeningAPublishedScenarioReadiesItsDefaultExperiment) {
  Deploy("acme/published/fresh");
  models::Scenario fresh = Scenario(acme_published, "fresh");
  // Ada opens the scenario, but the readying happens in the background after this call returns,
  // hence the Wait before anything is looked up.
  ASSERT_TRUE(reg->NewLabObjects(ctx, Build(ada, access::ScenarioByID{.ScenarioID = fresh.ID})).ok());
  reg->Wait();  // the open, its readying and the run's follow-up
  auto seeded = set.Experiments->GetBySlug(ctx, fresh.ID, *models::ParseSlug("default"));
  ASSERT_TRUE(seeded.ok()) << seeded.error().message();
  auto live = reg->experimentByID(ctx, fresh.ID, seeded->ID);
  ASSERT_TRUE(live.ok()) << live.error().message();
  EXPECT_EQ((*live)->Status(), "ready");
  EXPECT_EQ((*live)->Err(), std::nullopt);
  auto checkpoint = (*live)->NewestCheckpoint();
  ASSERT_TRUE(checkpoint.ok()) << checkpoint.error().message();
  EXPECT_FALSE(checkpoint->empty());  // it ran its default turns and was checkpointed

  // The scenario changes; the next process finds the experiment seeded from another config.
  std::string changed(kHerd);
  // "run_seed: 11" is 12 characters long, so exactly that text is replaced. If it were missing,
  // find would return npos and replace would throw std::out_of_range.
  changed.replace(changed.find("run_seed: 11"), 12, "run_seed: 12");
  std::ofstream(root + "/acme/published/fresh/herd.yaml") << changed;
  // The first registry is closed before another opens the same root. The stores, the secrets and
  // the files carry over, as they would across a restart; the lookup, logger and user store have
  // to be set again.
  reg->Close();
  auto made = Registry::New(root, set, ostrel::NativeDataset(), secrets);
  ASSERT_TRUE(made.ok());
  reg = *made;
  reg->SetEnvLookup([this](std::string_view name) -> std::optional<std::string> {
    std::lock_guard lock(env_mu);
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  reg->SetLogger(&logger);
  reg->SetUserStore(set.Users);
  ASSERT_THAT(reg->Start(ctx), IsOk());
  ASSERT_TRUE(reg->NewLabObjects(ctx, Build(ada, access::ScenarioByID{.ScenarioID = fresh.ID})).ok());
  reg->Wait();
  // The logger serves both registries, so the two fragments must be on one line: the second ties
  // the replacement to the changed config and not to some other cause.
  bool reseeded = false;
  for (const std::string& line : Logged()) {
    reseeded =
        reseeded || (line.find("published experiment is not ready for use") != std::string::npos &&
                     line.find("seeded from a config other than the scenario's current one") != std::string::npos);
  }
  EXPECT_TRUE(reseeded);
  // Looked up under the id from before the restart: the reseed replaces the content of the same
  // experiment and does not create another one.
  auto again = reg->experimentByID(ctx, fresh.ID, seeded->ID);
  ASSERT_TRUE(again.ok());
  auto matches = (*again)->MatchesScenario();
  ASSERT_TRUE(matches.ok()) << matches.error().message();
  EXPECT_TRUE(*matches);
}

}  // namespace
}  // namespace ot::registry
