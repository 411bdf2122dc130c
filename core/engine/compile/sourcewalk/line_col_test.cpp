#include "core/engine/compile/sourcewalk/line_col.h"

#include <gtest/gtest.h>

namespace ot::sourcewalk {
namespace {

TEST(LineColToByte, Cases) {
  const std::string text = "ab\n\xC3\xA9x\n\xE6\x97\xA5\xFFz";  // "ab", "éx", "日" + invalid byte + "z"
  const auto starts = LineStarts(text);
  ASSERT_EQ(starts, (std::vector<size_t>{0, 3, 7}));
  struct Case {
    int line, col;
    size_t want;
  };
  const Case cases[] = {
      {1, 1, 0},  {1, 2, 1},   {2, 1, 3},  {2, 2, 5},   // é takes two bytes
      {2, 3, 6},  {2, 4, 7},                            // past the line's end: into the next line
      {3, 2, 10}, {3, 3, 11},  {3, 4, 12}, {3, 9, 12},  // the invalid byte counts as one character
      {0, 1, 12}, {-2, 1, 12}, {4, 1, 12},              // no such line: the text's length
  };
  for (const Case& c : cases) EXPECT_EQ(LineColToByte(text, starts, c.line, c.col), c.want) << c.line << ":" << c.col;
}

}  // namespace
}  // namespace ot::sourcewalk
