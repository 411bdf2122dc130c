/*
 * Checks that a limit refusal matches its sentinel, carries its limit and still matches once
 * wrapped.
 */
#include "manage/laboratory/runtime/runtime.h"

#include <gtest/gtest.h>

namespace ot::labruntime {
namespace {

TEST(LimitError, MatchesTheSentinelWhateverItsLimitAndKeepsIt) {
  for (int max : {1, 100}) {
    Error err = LimitReached(max);
    EXPECT_TRUE(Is(err, ErrExperimentLimit));
    ASSERT_NE(As<LimitError>(err), nullptr);
    EXPECT_EQ(As<LimitError>(err)->Max, max);
    EXPECT_EQ(err.message(),
              "experiment limit reached: at most " + std::to_string(max) + " experiments may be live at once");
    // Wrapped by a caller, it still matches.
    EXPECT_TRUE(Is(Error::Wrap(err, "admitting"), ErrExperimentLimit));
  }
  // Equal text is no match: an error built from the same words alone must stay distinct from the
  // sentinel.
  EXPECT_FALSE(Is(Error::New("experiment limit reached"), ErrExperimentLimit));
}

}  // namespace
}  // namespace ot::labruntime
