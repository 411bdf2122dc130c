/*
 * Checks that ReferenceEval and Eval give the same int for one program over the same registers: (3
 * + 4) * (5 - 6) + 7 * -8 is -7 - 56, so -63.
 */
#include <gtest/gtest.h>

#include "core/engine/calc/compile_test_util.h"
#include "core/engine/calc/eval.h"
#include "core/engine/calc/eval_reference_test_util.h"

namespace ot::calc {
namespace {

TEST(EvalDiff, Smoke) {
  const testing::Compiler c(testing::Space::kGrid);
  const auto p = c.Compile("(x + y) * (f1 - f2) + f3 * -f4");
  ASSERT_TRUE(p);
  Registers regs{3, 4, 5, 6, 7, 8};
  ConstSource none;
  const Answer a = testing::ReferenceEval(*p, &regs, none);
  const Answer b = Eval(*p, &regs, none);
  EXPECT_EQ(a.Outcome, Outcome::kOK);
  EXPECT_EQ(b.Outcome, Outcome::kOK);
  EXPECT_EQ(a.Value.I, -63);
  EXPECT_EQ(b.Value.I, -63);
}

}  // namespace
}  // namespace ot::calc
