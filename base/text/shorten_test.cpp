#include "base/text/shorten.h"

#include <gtest/gtest.h>

#include <string>

namespace ot::text {
namespace {

TEST(Shorten, KeepsShortTextsAndCutsLongOnesAtACharacter) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc..."},
      // "é" is two bytes: it is kept whole or left out, never split.
      {"a\xc3\xa9z", 2, "a..."},
      {"a\xc3\xa9z", 3, "a\xc3\xa9..."},
      // A byte that starts no valid sequence counts as one.
      {"\xff\xff\xff", 2, "\xff\xff..."},
  };
  for (const Case& c : cases) EXPECT_EQ(Shorten(c.text, c.max), c.want) << c.text;
  EXPECT_EQ(Shorten(std::string(100000, 'x')).size(), kMaxPrintedValueBytes + 3);
}

}  // namespace
}  // namespace ot::text
