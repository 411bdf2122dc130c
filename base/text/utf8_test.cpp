/*
 * Covers lengths, validity, repair and decoding, for valid sequences of one to four bytes and for
 * malformed ones. It also checks that encoding a decoded code point gives back the same bytes.
 */
#include "base/text/utf8.h"

#include <gtest/gtest.h>

namespace ot::text {
namespace {

TEST(Utf8, SequenceLengths) {
  const std::pair<std::string, size_t> cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},
      {"\xE6\x97\xA5", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xC0\x80", 1},          // overlong
      {"\xED\xA0\x80", 1},      // surrogate
      {"\xF4\x90\x80\x80", 1},  // above U+10FFFF
      {"\xE6\x97", 1},          // truncated
      {"\x80", 1},              // continuation byte
  };
  // PrintToString escapes the bytes, so a malformed text stays readable in the failure message.
  for (const auto& [text, want] : cases) EXPECT_EQ(Utf8SequenceLength(text, 0), want) << testing::PrintToString(text);
  EXPECT_FALSE(IsValidSequenceAt("\xFF", 0));
  EXPECT_TRUE(IsValidSequenceAt("\xC3\xA9", 0));
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(ToValidUTF8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(ToValidUTF8("\xFE\xFFt"), "\xEF\xBF\xBD\xEF\xBF\xBDt");
  // E6 announces three bytes but only two are there, and each is replaced on its own.
  EXPECT_EQ(ToValidUTF8("a\xE6\x97"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, RunesDecodeAndEncodeBackToTheSameBytes) {
  const std::pair<std::string, char32_t> cases[] = {
      {"a", U'a'},
      {"\xC3\xA9", U'\u00E9'},
      {"\xE6\x97\xA5", U'\u65E5'},
      {"\xF0\x9F\x98\x80", U'\U0001F600'},
  };
  for (const auto& [text, rune] : cases) {
    size_t length = 0;
    EXPECT_EQ(DecodeRuneAt(text, 0, length), rune) << testing::PrintToString(text);
    // Each text is a single sequence, so decoding it must consume the whole text.
    EXPECT_EQ(length, text.size());
    std::string out;
    AppendRune(rune, out);
    EXPECT_EQ(out, text);
  }
  // A byte that starts no valid sequence reads as one replacement character.
  size_t length = 0;
  // Decoding starts at E6, whose third byte is absent; a length of 1 lets a caller go on to 0x97.
  EXPECT_EQ(DecodeRuneAt("x\xE6\x97", 1, length), U'\uFFFD');
  EXPECT_EQ(length, 1u);
}

}  // namespace
}  // namespace ot::text
