// Generated scenarios run through the reference interpreter and the engine must leave the same
// logs and entities behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/log/log.h"
#include "core/engine/testgen/differential.h"
#include "core/engine/testgen/generator.h"

namespace ot::testgen {
namespace {

TEST(Differential, GeneratedScenariosRunAlikeInTheEngineAndTheReference) {
  // Runs log their start and end, and warn of the messages they drop.
  log::Default().SetMinLevel(log::Level::kError);
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const Scenario s = Generate(seed);
    const Result<std::string> diff = Differ(s.YAML, s.Turns, seed * 7919, s.Files);
    ASSERT_TRUE(diff.ok()) << "scenario " << seed << ": " << diff.error().message() << "\n" << s.YAML;
    EXPECT_TRUE(diff->empty()) << "scenario " << seed << " over " << s.Turns << " turns: " << *diff << s.YAML;
    if (!diff->empty()) break;
  }
  log::Default().SetMinLevel(log::Level::kInfo);
}

// Environments come in a share of the scenarios; these seeds go on further through the
// scenarios that have one.
TEST(Differential, GeneratedEnvironmentsRunAlikeInTheEngineAndTheReference) {
  log::Default().SetMinLevel(log::Level::kError);
  for (uint64_t seed = 301; seed <= 4000; ++seed) {
    const Scenario s = Generate(seed);
    if (s.YAML.find("\nenvironment:") == std::string::npos) continue;
    const Result<std::string> diff = Differ(s.YAML, s.Turns, seed * 7919, s.Files);
    ASSERT_TRUE(diff.ok()) << "scenario " << seed << ": " << diff.error().message() << "\n" << s.YAML;
    EXPECT_TRUE(diff->empty()) << "scenario " << seed << " over " << s.Turns << " turns: " << *diff << s.YAML;
    if (!diff->empty()) break;
  }
  log::Default().SetMinLevel(log::Level::kInfo);
}

}  // namespace
}  // namespace ot::testgen
