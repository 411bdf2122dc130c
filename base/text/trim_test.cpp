/*
 * Table tests for the three cutting functions. The ASCII trim must leave Unicode blanks alone, the
 * Unicode trim must take them but keep malformed bytes, and the cut at the first blank must leave
 * that blank in the rest.
 */
#include "base/text/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace ot::text {
namespace {

TEST(TrimSpace, CutsAsciiBlanksOnly) {
  EXPECT_EQ(TrimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  // U+00A0 is outside the ASCII set, so it stays at both ends.
  EXPECT_EQ(TrimSpace("\u00a0x\u00a0"), "\u00a0x\u00a0");
}

TEST(TrimUnicodeSpace, CutsEveryUnicodeBlankAndKeepsInvalidBytes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {" plain ", "plain"},           {"\u00a0\u0085/search x\u2028\u3000", "/search x"},
      {"\u2009\u2029", ""},           {"", ""},
      {"a\u00a0b", "a\u00a0b"},        // inner blanks stay
      {"\xff x \xfe", "\xff x \xfe"},  // a byte that starts no sequence is text
      {"\xc2 a", "\xc2 a"},            // half of U+00A0 is not a blank
      {"x\t\xc2\xa0", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimUnicodeSpace(c.in), c.want);
  }
}

TEST(CutAtSpace, SplitsAtTheFirstUnicodeBlank) {
  struct Case {
    std::string in;
    std::string word;
    std::string rest;
  };
  const Case cases[] = {
      {"/read doc 4", "/read", " doc 4"}, {"/page", "/page", ""}, {"/search\u00a0x", "/search", "\u00a0x"},
      {"a\u0085b", "a", "\u0085b"},       {" lead", "", " lead"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Both views point into c.in, which the table keeps alive for the comparisons.
    auto [word, rest] = CutAtSpace(c.in);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(rest, c.rest);
  }
}

}  // namespace
}  // namespace ot::text
