/*
 * Checks ParsePath against the machines of a shared test compiler, where Walker and Home refer to
 * each other. The tests cover a path that goes round that cycle, failures after the first hop with
 * their exact code and message, and the lookup of a terminal on a machine without a field map.
 */
#include "core/engine/calc/path_expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/calc/compile_test_util.h"
#include "core/engine/issue/rule.h"

namespace ot::calc {
namespace {

using model::PathHop;
using testing::Compiler;
using testing::Space;

// Walker.home -> Home, Home.keeper -> Walker: paths may go round as often as the author likes.
TEST(ParsePath, FollowsEveryHop) {
  Compiler compiler(Space::kGrid);
  const model::Config& cfg = compiler.Config();
  const auto got =
      ParsePath("self.home.keeper.home.balance", cfg.StateMachines[testing::kWalkerMachine], cfg, testing::TestPath());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The path goes Walker, Home, Walker, Home, through slot 0 each time. The terminal balance adds
  // no hop; it is looked up on the last Home.
  EXPECT_EQ(got->Hops, (std::vector<PathHop>{{.RefSlotIdx = 0, .TargetMachineIdx = testing::kHomeMachine},
                                             {.RefSlotIdx = 0, .TargetMachineIdx = testing::kWalkerMachine},
                                             {.RefSlotIdx = 0, .TargetMachineIdx = testing::kHomeMachine}}));
  EXPECT_EQ(got->FieldIdx, 1);
  EXPECT_EQ(got->ValueType, model::ValueTypeEnum::kFloat);
}

// A failure past the first hop names the machine the walk had reached, not the starting one.
TEST(ParsePath, FailuresNameTheMachineReached) {
  Compiler compiler(Space::kGrid);
  const model::Config& cfg = compiler.Config();
  const struct {
    std::string text;
    std::string code;
    std::string message;
  } cases[] = {
      {"self.home.nope.x", "G0730",
       "path expression \"self.home.nope.x\": reference slot \"nope\" not found on machine \"Home\""},
      {"self.home.keeper.ghost.x", "G0731",
       "path expression \"self.home.keeper.ghost.x\": reference slot \"ghost\" on machine \"Walker\" has "
       "unresolved entity type"},
      {"self.home.", "G0732",
       "path expression \"self.home.\": terminal \"\" is not a field or reference slot on machine \"Home\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParsePath(c.text, cfg.StateMachines[testing::kWalkerMachine], cfg, testing::TestPath());
    ASSERT_FALSE(got.has_value());
    const issue::Violation* v = ot::PayloadOf<issue::Violation>(got.error());
    // ASSERT, because the next line dereferences the payload.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Rule->Code, c.code);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// A machine built without its field map is searched by name.
TEST(ParsePath, TerminalFoundWithoutAFieldMap) {
  Compiler compiler(Space::kGrid);
  model::Config& cfg = compiler.Config();
  // cfg is a reference, so the change reaches the machine ParsePath reads; the empty map makes
  // FindField walk Fields.
  cfg.StateMachines[testing::kHomeMachine].FieldIndex.clear();
  const auto got = ParsePath("self.home.balance", cfg.StateMachines[testing::kWalkerMachine], cfg, testing::TestPath());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->FieldIdx, 1);
  EXPECT_EQ(got->ValueType, model::ValueTypeEnum::kFloat);
}

}  // namespace
}  // namespace ot::calc
