/*
 * The functions that read text all rest on one validity check, ValidLength, so they agree on where
 * a sequence ends. An invalid byte counts as a unit of one byte, which keeps a loop over offsets
 * moving forward. AppendRune reverses DecodeRuneAt and does not validate its argument.
 */
#include "base/text/utf8.h"

namespace ot::text {
namespace {

// The length of the valid sequence at `at`, or 0 when there is none.
size_t ValidLength(std::string_view text, size_t at) {
  // Where char is signed, bytes from 0x80 up would compare as negative without this cast.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t n = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, and 80 to BF are continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF)
    n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    n = 4;
  else
    return 0;
  // Must come before the loop, which reads up to n bytes.
  if (at + n > text.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points above U+10FFFF are not valid sequences.
  const unsigned char second = byte(at + 1);
  // E0 with a second byte below A0 would encode a value under U+0800, which fits in two bytes.
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second > 0x9F) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second > 0x8F) return 0;
  return n;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const size_t n = ValidLength(text, at);
  return n == 0 ? 1 : n;
}

bool IsValidSequenceAt(std::string_view text, size_t at) { return ValidLength(text, at) != 0; }

std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t n = ValidLength(text, at);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // One byte is skipped, not the length its lead announced, so a truncated "\xE6\x97" becomes
      // two replacement characters.
      ++at;
    } else {
      out.append(text.substr(at, n));
      at += n;
    }
  }
  return out;
}

char32_t DecodeRuneAt(std::string_view text, size_t at, size_t& length) {
  length = ValidLength(text, at);
  if (length == 0) {
    length = 1;
    return 0xFFFD;
  }
  const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      // For C3 A9 this is 0x03 << 6 | 0x29, which is 0xE9.
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

void AppendRune(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsSpaceRune(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace ot::text
