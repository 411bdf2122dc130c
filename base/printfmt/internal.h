// Pieces shared by the formatter's source files; not part of the package's API.
#pragma once

#include <string>
#include <string_view>

namespace ot::printfmt::internal {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  int width;  // bytes consumed; 1 with kRuneError for an invalid or truncated sequence
};

// Decodes the first rune of a non-empty text as Go's utf8.DecodeRuneInString does:
// overlong forms, surrogates and values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view text);

// Appends the UTF-8 form of `rune`; surrogates and values above U+10FFFF become U+FFFD.
void AppendRune(std::string& out, char32_t rune);

// Number of runes in a text, an invalid byte counting as one.
int RuneCount(std::string_view text);

// Appends Go's strconv.Quote of `text` to `out`.
void AppendQuoted(std::string& out, std::string_view text);

// Go's strconv.QuoteRune: single quotes around the rune, escaped like Quote.
std::string QuoteRune(char32_t rune);

// Go's strconv.FormatFloat(v, verb, prec, bits) for verb 'g', 'e' or 'f' with prec >= 0, and
// for 'g' with prec -1: the shortest digits that read back as the same float of `bits` (32 or
// 64) bits. Negative numbers start with '-', others have no sign except "+Inf".
std::string FormatFloat(double value, char verb, int prec, int bits);

}  // namespace ot::printfmt::internal
