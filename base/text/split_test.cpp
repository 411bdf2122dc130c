/*
 * Compares whole lists of parts, for texts with and without separators.
 */
#include "base/text/split.h"

#include <gtest/gtest.h>

namespace ot::text {
namespace {

using Parts = std::vector<std::string_view>;

TEST(Split, KeepsEmptyPartsAndTheTail) {
  EXPECT_EQ(Split("self.home.x", '.'), (Parts{"self", "home", "x"}));
  // The separator at the end yields a last, empty part.
  EXPECT_EQ(Split("a..b.", '.'), (Parts{"a", "", "b", ""}));
  EXPECT_EQ(Split("", '.'), (Parts{""}));
  EXPECT_EQ(Split("abc", '.'), (Parts{"abc"}));
}

}  // namespace
}  // namespace ot::text
