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
      {"abcd", 3, "abc... (4 bytes)"},
      // "é" is two bytes: it is kept whole or left out, never split.
      {"a\xc3\xa9z", 2, "a... (4 bytes)"},
      {"a\xc3\xa9z", 3, "a\xc3\xa9... (4 bytes)"},
      // A byte that starts no valid sequence counts as one.
      {"\xff\xff\xff", 2, "\xff\xff... (3 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shorten(c.text, c.max), c.want) << c.text;
  EXPECT_EQ(Shorten(std::string(100000, 'x')), std::string(kMaxPrintedValueBytes, 'x') + "... (100000 bytes)");
  EXPECT_EQ(Shorten(std::string(100000, 'x'), kEchoedValueLimit),
            std::string(kEchoedValueLimit, 'x') + "... (100000 bytes)");
}

}  // namespace
}  // namespace ot::text
