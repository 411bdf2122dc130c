#include "base/text/shorten.h"

#include <gtest/gtest.h>

#include <string>

namespace ot::text {
namespace {

TEST(ShortenForMessage, KeepsShortValuesAndCutsLongOnesAtACharacter) {
  EXPECT_EQ(ShortenForMessage("Shop"), "Shop");
  EXPECT_EQ(ShortenForMessage(std::string(64, 'x')), std::string(64, 'x'));
  EXPECT_EQ(ShortenForMessage(std::string(100000, 'x')), std::string(64, 'x') + "\u2026 (100000 bytes)");
  // "é" is two bytes: the cut falls before it rather than inside it.
  EXPECT_EQ(ShortenForMessage("abc\u00e9z", 4), "abc\u2026 (6 bytes)");
  // Bytes that start no valid sequence count one each.
  EXPECT_EQ(ShortenForMessage("\xff\xff\xff\xff\xff", 4), "\xff\xff\xff\xff\u2026 (5 bytes)");
}

}  // namespace
}  // namespace ot::text
