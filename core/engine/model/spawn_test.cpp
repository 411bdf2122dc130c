/*
 * Checks the order in which ResolveCount tries its sources, and that SeedCount itself keeps a
 * negative count unchanged.
 */
#include <gtest/gtest.h>

#include "core/engine/model/spawn.h"

namespace ot::model {
namespace {

TEST(ResolveCount, CountThenSpawnSeedThenDefault) {
  const SpawnPolicy seeded{.Seed = 25};
  // Seed stays 0 here, so a policy that exists but seeds nothing must still give way to the
  // fallback of 10.
  const SpawnPolicy unseeded{.Strategy = SpawnStrategy::kMinActive, .MinActive = 3};
  struct Case {
    const char* name;
    int64_t count;
    const SpawnPolicy* spawn;
    int64_t want;
  };
  const Case cases[] = {
      {"count given", 7, &seeded, 7},
      {"no count: the spawn seed", 0, &seeded, 25},
      {"negative count: the spawn seed", -3, &seeded, 25},
      {"no machine", 0, nullptr, 10},
      {"policy seeds nothing", 0, &unseeded, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveCount(NewSeedCount(c.count), c.spawn, 10), c.want) << c.name;
  EXPECT_EQ(NewSeedCount(-3).EncodeCount(), -3);
  EXPECT_EQ(SeedCount{}.EncodeCount(), 0);
}

}  // namespace
}  // namespace ot::model
