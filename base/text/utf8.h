// UTF-8 helpers shared by the readers and writers of texts.
//
//   size_t n = Utf8SequenceLength(text, at);   // 1..4; 1 for a byte that starts no valid sequence
//   std::string ok = ToValidUTF8(untrusted);   // invalid bytes become U+FFFD
//   char32_t c = DecodeRuneAt(text, at, n);     // the code point at `at` and its length n
//   AppendRune(U'\u00C9', out);                 // appends "\xC3\x89"
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ot::text {

// The length in bytes of the valid UTF-8 sequence starting at `text[at]`, or 1 when the byte
// there starts no valid sequence (truncated, overlong, a surrogate, above U+10FFFF).
size_t Utf8SequenceLength(std::string_view text, size_t at);

// Whether the byte at `at` starts a valid sequence (ASCII included).
bool IsValidSequenceAt(std::string_view text, size_t at);

// The text with every byte that starts no valid sequence replaced by U+FFFD, as JSON writers
// do, so that texts taken from outside input can always be written as JSON.
std::string ToValidUTF8(std::string_view text);

// The code point starting at `text[at]` (which must lie inside the text) and, in `length`, its
// length in bytes; a byte that starts no valid sequence reads as U+FFFD of length 1.
char32_t DecodeRuneAt(std::string_view text, size_t at, size_t& length);

// Appends the UTF-8 form of `c`, a code point up to U+10FFFF.
void AppendRune(char32_t c, std::string& out);
// White space as Unicode defines it: the Zs separators, the line and paragraph separators, and
// the ASCII and Latin-1 controls that are blanks.
bool IsSpaceRune(char32_t c);

}  // namespace ot::text
