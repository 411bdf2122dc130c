/*
 * Checks the seed total and the tier check against small scenarios written to a scratch folder.
 * Herd and Keepers build the scenario text and its seed file, and must be given the same keeper
 * count so that the file matches what the scenario loads. The expected totals are worked out by
 * hand, not taken from the seeding code.
 */
#include "manage/laboratory/experiment/seed_count.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/scratch_dir.h"
#include "core/engine/seed/seed.h"
#include "manage/laboratory/experiment/errors.h"
#include "platform/auth/principal.h"

namespace ot::labexperiment {
namespace {

// A herd whose cows are seeded by count (`cows` as the spawn seed, none when 0) and whose
// keepers come from a seed file of `keepers` rows.
std::string Herd(int cows, int keepers) {
  // With no cows asked for, the machine still has a spawn block but no seed in it, which is what
  // leads to the default count.
  std::string spawn = cows > 0 ? "    spawn: {seed: " + std::to_string(cows) + "}\n" : "    spawn: {min_active: 1}\n";
  std::string text = R"(type: ostrel_scenario
name: herd
run_seed: 11
scheduling: {clock: tick, work: frame}
state_machines:
  Cow:
    init_state: idle
)" + spawn + R"(    states:
      idle:
        events:
          - name: graze
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";
  if (keepers > 0) {
    text += R"(  Keeper:
    load_file: seed/keepers.csv
    init_state: idle
    states:
      idle:
        events:
          - name: watch
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";
  }
  return text;
}

// The header line is not a row: Keepers(3) writes four lines and adds three entities.
std::string Keepers(int rows) {
  std::string csv = "name\n";
  for (int i = 0; i < rows; ++i) csv += "k" + std::to_string(i) + "\n";
  return csv;
}

models::Actor Writer(const auth::Tier& tier) { return models::NewActor(auth::NewPrincipal("u-1", tier, "a@b.org")); }

TEST(SeedTotal, CountsAsSeedingDoes) {
  struct Case {
    const char* name;
    int cows, keepers;
    int64_t spec_count;
    int64_t want;
  };
  // A spec count of 0 means none was given. In the last case the 5 replaces the 20 cows but not
  // the file's rows, so 5 + 3 = 8.
  const Case cases[] = {
      {"spawn seed", 20, 0, 0, 20},
      {"the spec's count wins over the spawn seed", 20, 0, 7, 7},
      {"no spawn seed falls back to one hundred", 0, 0, 0, 100},
      {"seed file rows are added", 20, 3, 0, 23},
      {"a count leaves seed files their rows", 20, 3, 5, 8},
  };
  for (const Case& c : cases) {
    ot::testing::ScratchDir dir;
    dir.Write("herd.yaml", Herd(c.cows, c.keepers));
    if (c.keepers > 0) dir.Write("seed/keepers.csv", Keepers(c.keepers));
    auto total = SeedTotal(dir.path().string(), Spec{.SeedCount = c.spec_count});
    ASSERT_TRUE(total.ok()) << c.name << ": " << total.error().message();
    EXPECT_EQ(*total, c.want) << c.name;
  }
}

TEST(CheckSeedCount, RefusesOverTheTierWithTheSeedingsError) {
  ot::testing::ScratchDir dir;
  // 500 cows and 51 keepers make 551, one more than the free tier's 550, so the test sits right at
  // the boundary.
  dir.Write("herd.yaml", Herd(500, 51));
  dir.Write("seed/keepers.csv", Keepers(51));
  const std::string folder = dir.path().string();

  Status free = CheckSeedCount(folder, Spec{}, Writer(auth::TierFree));
  ASSERT_FALSE(free.ok());
  EXPECT_TRUE(Is(free.error(), seed::ErrSeedLimitExceeded));
  EXPECT_EQ(free.error().message(), "seed count exceeds tier limit: 551 entities requested, limit is 550");
  EXPECT_TRUE(CheckSeedCount(folder, Spec{}, Writer(auth::TierPro)).ok());
  // The count replaces the spawn seed, so 1 cow and 51 keepers make 52 and the same folder now
  // fits the free tier.
  EXPECT_TRUE(CheckSeedCount(folder, Spec{.SeedCount = 1}, Writer(auth::TierFree)).ok());
  EXPECT_TRUE(CheckSeedCount(folder, Spec{.SeedCount = 1'000'000}, Writer(auth::TierAdmin)).ok());
}

TEST(CheckSeedCount, AFolderThatDoesNotCompileIsRefusedAsSeedingWouldBe) {
  ot::testing::ScratchDir dir;
  dir.Write("herd.yaml", "type: ostrel_scenario\nname: herd\nstate_machines: {}\nbogus: 1\n");
  Status broken = CheckSeedCount(dir.path().string(), Spec{}, Writer(auth::TierFree));
  ASSERT_FALSE(broken.ok());
  // The kind of error matters here, not just the refusal: a scenario that does not compile must
  // surface as a ValidationError, apart from the limit error.
  EXPECT_NE(As<ValidationError>(broken.error()), nullptr);

  ot::testing::ScratchDir empty;
  // A folder with no scenario file must be refused too; which error it gives is left open.
  EXPECT_FALSE(CheckSeedCount(empty.path().string(), Spec{}, Writer(auth::TierFree)).ok());
}

}  // namespace
}  // namespace ot::labexperiment
