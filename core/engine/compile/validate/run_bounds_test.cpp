/*
 * Runs small one-machine scenarios through validation and checks which oversized run values are
 * refused, and with what message. RunBoundFindings assembles the text, collects the findings and
 * keeps the two codes these tests are about. Both tests probe each side of a limit: the limit
 * itself passes, a larger value gives one finding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/validate/validate_test_util.h"

namespace ot::validate {
namespace {

using testing::Finding;

// `cascade` is spliced in as a whole line, so it must be empty or end in a newline; `spawn` is a
// flow mapping that stays on its own line.
std::vector<Finding> RunBoundFindings(const std::string& cascade, const std::string& spawn) {
  const std::string text = "type: ostrel_scenario\nname: bounds\n" + cascade +
                           "state_machines:\n"
                           "  Cell:\n"
                           "    init_state: Alive\n"
                           "    spawn: " +
                           spawn +
                           "\n"
                           "    states:\n"
                           "      Alive: {}\n";
  std::string loader_errors;
  std::vector<Finding> out;
  for (const Finding& f : testing::Validated(text, loader_errors)) {
    if (std::get<0>(f) == "S1941" || std::get<0>(f) == "S1942") out.push_back(f);
  }
  // Without this, a text that failed to load could yield no findings and pass the tests that
  // expect none.
  EXPECT_EQ(loader_errors, "");
  return out;
}

TEST(RunBounds, ACascadeDepthAboveTheMaximumIsRefused) {
  // 1000 equals the maximum, and the check is inclusive.
  EXPECT_TRUE(RunBoundFindings("message_cascade_depth: 1000\n", "{seed: 1}").empty());
  const std::vector<Finding> over = RunBoundFindings("message_cascade_depth: 2147483647\n", "{seed: 1}");
  // Stops the test here, before over[0] would index an empty vector.
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(std::get<2>(over[0]),
            "message_cascade_depth 2147483647 is above the maximum of 1000: a handler that sends more than one message "
            "would keep its turn from ending");
}

TEST(RunBounds, SpawnValuesAboveThePopulationBoundAreRefused) {
  struct Case {
    std::string spawn, key;
  };
  const Case cases[] = {
      {"{seed: 100000001}", "seed"},
      {"{seed: 1, probability: 0.5, count: 2147483647}", "count"},
      {"{seed: 1, min_active: 100000001}", "min_active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spawn);
    const std::vector<Finding> found = RunBoundFindings("", c.spawn);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(std::get<2>(found[0]).find("machine \"Cell\": spawn " + c.key + " "), std::string::npos)
        << std::get<2>(found[0]);
    EXPECT_NE(std::get<2>(found[0]).find("above the population bound of 100000000"), std::string::npos);
  }
  // Exactly 100000000 passes, while 100000001 above does not.
  EXPECT_TRUE(RunBoundFindings("", "{seed: 100000000, min_active: 100000000}").empty());
}

}  // namespace
}  // namespace ot::validate
