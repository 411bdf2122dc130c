// Go's strconv.Quote and QuoteRune, and the UTF-8 helpers they need.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "base/printfmt/printfmt.h"
#include "base/printfmt/internal.h"

namespace ot::printfmt {
namespace internal {

DecodedRune DecodeRune(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const DecodedRune invalid{kRuneError, 1};
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte fixes the length and the range the second byte must fall in, which rules
  // out overlong forms, surrogates and values above U+10FFFF.
  int length = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return invalid;
  }
  if (text.size() < static_cast<size_t>(length)) return invalid;
  if (byte(1) < low || byte(1) > high) return invalid;
  for (int i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return invalid;
  }
  char32_t rune = b0 & (0xFF >> (length + 1));
  for (int i = 1; i < length; ++i) rune = (rune << 6) | (byte(i) & 0x3F);
  return {rune, length};
}

void AppendRune(std::string& out, char32_t rune) {
  if (rune > kMaxRune || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

int RuneCount(std::string_view text) {
  int count = 0;
  while (!text.empty()) {
    text.remove_prefix(DecodeRune(text).width);
    ++count;
  }
  return count;
}

}  // namespace internal

namespace {

using internal::kMaxRune;
using internal::kRuneError;

struct RuneRange {
  char32_t first;
  char32_t last;
};

// Runes that Go's unicode.IsPrint rejects, beyond ASCII. Go decides from the full Unicode
// tables (letters, marks, numbers, punctuation, symbols and the ASCII space are printable);
// this hand-written list covers the non-printable runes that show up in practice: C1
// controls, space separators other than U+0020, format characters (soft hyphen, bidi and
// zero-width marks, the byte order mark, interlinear annotations, tags), surrogates, private
// use areas and noncharacters. Unassigned code points, which Go also escapes, are kept as is.
constexpr RuneRange kNonPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xDFFF},   {0xE000, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool IsPrint(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  if (rune > kMaxRune) return false;
  if ((rune & 0xFFFE) == 0xFFFE) return false;  // U+FFFE and U+FFFF of every plane
  auto after = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), rune,
                                [](char32_t r, const RuneRange& range) { return r < range.first; });
  if (after == std::begin(kNonPrintable)) return true;
  return rune > std::prev(after)->last;
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

// Go's appendEscapedRune: the quote character and backslash are always escaped, printable
// runes are kept, the rest get the shortest escape Go would use.
void AppendEscapedRune(std::string& out, char32_t rune, char quote) {
  if (rune == static_cast<char32_t>(quote) || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (IsPrint(rune)) {
    internal::AppendRune(out, rune);
    return;
  }
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (rune < ' ' || rune == 0x7F) {
    out += "\\x";
    AppendHex(out, rune, 2);
  } else if (rune > kMaxRune || rune < 0x10000) {
    out += "\\u";
    AppendHex(out, rune > kMaxRune ? kRuneError : rune, 4);
  } else {
    out += "\\U";
    AppendHex(out, rune, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  internal::AppendQuoted(out, text);
  return out;
}

namespace internal {

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    // Printable ASCII other than the quote and the backslash is kept as it is: copy such a run
    // at once, since names and paths are almost all of it.
    size_t plain = 0;
    while (plain < text.size()) {
      const auto byte = static_cast<unsigned char>(text[plain]);
      if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') break;
      ++plain;
    }
    if (plain > 0) {
      out.append(text.data(), plain);
      text.remove_prefix(plain);
      continue;
    }
    const internal::DecodedRune decoded = internal::DecodeRune(text);
    if (decoded.width == 1 && decoded.rune == kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<uint8_t>(text[0]), 2);
    } else {
      AppendEscapedRune(out, decoded.rune, '"');
    }
    text.remove_prefix(decoded.width);
  }
  out += '"';
}

std::string QuoteRune(char32_t rune) {
  if (rune > kMaxRune || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, rune, '\'');
  out += '\'';
  return out;
}

}  // namespace internal
}  // namespace ot::printfmt
