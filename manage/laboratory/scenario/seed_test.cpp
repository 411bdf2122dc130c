// Seeding a scenario's default experiment with real lab experiments and DuckDB datasets; the
// registry is a small stand-in that keeps the live experiment of each scenario.
#include <future>
#include <thread>

#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

class SeedTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    Put("acme/dev/herd/herd.yaml", kHerd);
  }
  models::Actor Actor() const { return models::NewActor(auth::NewPrincipal("u-1", auth::TierPro, "a@b.org")); }
  Result<std::pair<LabExperimentPtr, bool>> Seed(const labexperiment::Spec& spec,
                                                 models::Permissions permissions = {.Read = true, .Write = true}) {
    LiveScenario live = Herd(permissions);
    return live.SeedExperiment(ctx, spec, Actor());
  }
  size_t Rows() {
    auto rows = set.Experiments->ListByParentID(ctx, herd.ID);
    return rows.ok() ? rows->size() : 999;
  }
};

TEST_F(SeedTest, ConcurrentRequestsCreateOneExperiment) {
  std::vector<Result<std::pair<LabExperimentPtr, bool>>> outcomes(2, Fail("not run"));
  std::vector<std::thread> seeders;
  for (int i = 0; i < 2; ++i) {
    seeders.emplace_back([&, i] { outcomes[i] = Seed({}); });
  }
  for (auto& t : seeders) t.join();
  ASSERT_THAT(outcomes[0], IsOk());
  ASSERT_THAT(outcomes[1], IsOk());
  EXPECT_NE(outcomes[0]->second, outcomes[1]->second);  // exactly one created it
  EXPECT_EQ(outcomes[0]->first, outcomes[1]->first);
  EXPECT_EQ(Rows(), 1u);
  EXPECT_EQ(outcomes[0]->first->Record().Slug, S("default"));
  EXPECT_EQ(outcomes[0]->first->Status(), models::ExperimentReady);
  EXPECT_TRUE(Exists("acme/dev/herd/experiments/default"));
}

TEST_F(SeedTest, AnExistingExperimentIsKeptOrReplacedByTheRequest) {
  auto first = Seed({.SeedCount = 10});
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(first->second);
  const LabExperimentPtr original = first->first;
  struct Case {
    std::string name;
    labexperiment::Spec spec;
    models::Permissions permissions;
  };
  // Kept: a reader whatever it asks, a writer asking nothing, or the same count, or differing
  // only in how seed files are read or in the clock.
  const std::vector<Case> kept = {
      {"reader_asking_500", {.SeedCount = 500}, {.Read = true}},
      {"writer_asking_nothing", {}, {.Read = true, .Write = true}},
      {"same_count", {.SeedCount = 10}, {.Read = true, .Write = true}},
      {"no_seed_files", {.SeedCount = 10, .NoSeedFiles = true}, {.Read = true, .Write = true}},
      {"clock_override", {.ClockOverride = "2030-01-01T00:00:00Z"}, {.Read = true, .Write = true}},
  };
  for (const Case& c : kept) {
    auto again = Seed(c.spec, c.permissions);
    ASSERT_THAT(again, IsOk()) << c.name;
    EXPECT_FALSE(again->second) << c.name;
    EXPECT_EQ(again->first, original) << c.name;
  }
  EXPECT_EQ(Rows(), 1u);

  auto replaced = Seed({.SeedCount = 12});
  ASSERT_THAT(replaced, IsOk());
  EXPECT_TRUE(replaced->second);
  EXPECT_NE(replaced->first->Record().ID, original->Record().ID);
  EXPECT_EQ(replaced->first->Record().SeedCount, 12);
  EXPECT_EQ(recorder.With("delete-experiment"),
            (std::vector<std::string>{"delete-experiment " + original->Record().ID.String()}));
  EXPECT_EQ(Rows(), 1u);
}

TEST_F(SeedTest, AFailedReplacementStopsSeeding) {
  auto first = Seed({.SeedCount = 10});
  ASSERT_THAT(first, IsOk());
  delete_experiment_failure = Error::New("busy");
  EXPECT_THAT(Seed({.SeedCount = 11}), StatusIs(printfmt::Sprintf("replacing the scenario's experiment %s: busy",
                                                               first->first->Record().ID.String())));
  EXPECT_EQ(Rows(), 1u);
}

// A default row made by another process: creation meets the taken slug once, and the retry
// finds the experiment the registry now knows.
TEST_F(SeedTest, ADuplicateRowIsRetriedOnce) {
  auto row = set.Experiments->Create(
      ctx, {.ScenarioID = herd.ID, .Slug = S("default"), .Status = std::string(models::ExperimentReady)});
  ASSERT_THAT(row, IsOk());
  auto theirs = labexperiment::LabExperiment::New(*row, layout::Resolver(Root(), ""), set.Experiments,
                                                  ostrel::NativeDataset(), nullptr);
  ASSERT_THAT(theirs, IsOk());
  int asked = 0;
  scenario_experiment_hook = [&](const models::ScenarioID&) {
    if (++asked == 2) {
      std::lock_guard lock(live_mu);
      registry[herd.ID.String()] = *theirs;
    }
  };
  auto seeded = Seed({});
  ASSERT_THAT(seeded, IsOk());
  EXPECT_FALSE(seeded->second);
  EXPECT_EQ(seeded->first, *theirs);
  EXPECT_EQ(asked, 2);

  // A second duplicate is returned.
  {
    std::lock_guard lock(live_mu);
    registry.clear();
  }
  scenario_experiment_hook = nullptr;
  EXPECT_THAT(Seed({}), StatusIs(HasSubstr(models::ErrAlreadyExists.message())));
}

TEST_F(SeedTest, AScenarioInAMoveIsRefusedBeforeTheLock) {
  Force("scenarios", "content_state = 'moving', pending_slug = 'elsewhere'", herd.ID.String());
  bool asked = false;
  scenario_experiment_hook = [&](const models::ScenarioID&) { asked = true; };
  EXPECT_THAT(Seed({}), StatusIs(models::ErrContentNotMutable.message()));
  EXPECT_FALSE(asked);
  EXPECT_EQ(Rows(), 0u);
}

// The registry's opening of a published scenario readies it by seeding, from inside the wait
// that seeding itself begins with: the inner seeding must not wait for the outer one.
TEST_F(SeedTest, SeedingFromInsideTheOpeningDoesNotWaitOnItself) {
  std::optional<Result<std::pair<LabExperimentPtr, bool>>> inner;
  await_hook = [&](const Context&, const models::ScenarioID&) {
    if (inner) return;  // the registry waits for an opening only once
    inner.emplace(Fail("running"));
    *inner = Seed({});
  };
  auto outer = Seed({});
  ASSERT_THAT(outer, IsOk());
  ASSERT_TRUE(inner.has_value());
  ASSERT_THAT(*inner, IsOk());
  EXPECT_TRUE((*inner)->second);
  EXPECT_FALSE(outer->second);
  EXPECT_EQ((*inner)->first, outer->first);
}

// A cancelled caller does not queue behind a long seeding.
TEST_F(SeedTest, WaitingForTheLockHonoursTheContext) {
  std::promise<void> admitted, release;
  std::shared_future<void> released = release.get_future().share();
  admit_hook = [&] {
    admitted.set_value();
    released.wait();
  };
  std::thread first([&] { EXPECT_THAT(Seed({}), IsOk()); });
  admitted.get_future().wait();
  auto timed = Context::WithTimeout(ctx, std::chrono::milliseconds(100));
  LiveScenario live = Herd();
  auto waited = live.SeedExperiment(timed.ctx, {}, Actor());
  EXPECT_FALSE(waited.ok());
  release.set_value();
  first.join();
  EXPECT_EQ(Rows(), 1u);
}

}  // namespace
}  // namespace ot::labscenario
