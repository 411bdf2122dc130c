// The generator's scenarios are a function of their seed alone.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/engine/testgen/generator.h"

namespace ot::testgen {
namespace {

TEST(Generator, ASeedAlwaysGivesTheSameScenarioAndSeedsGiveDifferentOnes) {
  std::set<std::string> seen;
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    const Scenario s = Generate(seed);
    EXPECT_EQ(s.YAML, Generate(seed).YAML) << "seed " << seed;
    EXPECT_EQ(s.Turns, Generate(seed).Turns) << "seed " << seed;
    seen.insert(s.YAML);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace ot::testgen
