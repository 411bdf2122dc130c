/*
 * Cleans free text into identifiers, fixed choices and storable strings. IdentTokens does the
 * splitting for both identifier forms: IdentName joins the tokens with capitals, and IdentLower
 * joins them with underscores. The other functions trim first, then compare, cut or drop. None of
 * them keeps state between calls.
 */
#include "features/quickstart/names.h"

#include <set>

#include "base/text/fold.h"
#include "base/text/shorten.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"

namespace ot::quickstart {
namespace {

// Range comparisons give the same answer in every locale, and a byte of 0x80 or above is never a
// letter or digit here.
bool IsASCIIAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerASCIIChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LineFeedsAsSpaces(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

// The tokens are views into the argument, so they must not outlive the text behind it.
std::vector<std::string_view> IdentTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsASCIIAlnum(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && IsASCIIAlnum(text[i])) ++i;
    tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

std::string IdentName(std::string_view text, std::string_view fallback) {
  const std::vector<std::string_view> tokens = IdentTokens(text);
  if (tokens.empty()) return std::string(fallback);
  std::string out;
  for (std::string_view token : tokens) {
    // Only the first character changes, so "ORDER" stays "ORDER". A token is never empty, which
    // makes token[0] valid.
    out += UpperASCII(token[0]);
    out += token.substr(1);
  }
  return IsASCIILetter(out[0]) ? out : "X" + out;
}

std::string IdentLower(std::string_view text) {
  const std::vector<std::string_view> tokens = IdentTokens(text);
  if (tokens.empty()) return {};
  std::string out;
  for (std::string_view token : tokens) {
    if (!out.empty()) out += '_';
    out += token;
  }
  out = LowerASCII(out);
  // "2nd shift" becomes "2nd_shift" and then "x_2nd_shift", so that a key never starts with a
  // digit.
  return IsASCIILetter(out[0]) ? out : "x_" + out;
}

std::string LowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerASCIIChar(c);
  return out;
}

std::string Pick(std::string_view value, std::span<const std::string_view> allowed, std::string_view fallback) {
  const std::string_view trimmed = text::TrimSpace(value);
  for (std::string_view option : allowed) {
    if (text::EqualFold(trimmed, option)) return std::string(option);
  }
  return std::string(fallback);
}

std::string Truncate(std::string_view text, size_t max_bytes) {
  const std::string spaced = LineFeedsAsSpaces(text);
  const std::string_view trimmed = text::TrimSpace(spaced);
  // The limit applies to the trimmed text. The ellipsis comes on top of it and takes three more
  // bytes in UTF-8.
  if (trimmed.size() <= max_bytes) return std::string(trimmed);
  return std::string(text::TrimSpace(text::PrefixWithin(trimmed, max_bytes))) + "\u2026";
}

std::string FirstNonEmpty(std::string_view first, std::string_view second) {
  // Trimming serves only the test for blankness; the chosen text is returned with its spaces.
  return std::string(text::TrimSpace(first).empty() ? second : first);
}

std::vector<std::string> DedupeStrings(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& value : values) {
    const std::string_view trimmed = text::TrimSpace(value);
    if (trimmed.empty() || !seen.emplace(trimmed).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

std::string CleanText(std::string_view text) {
  std::string valid = text::ToValidUTF8(text);
  // Runs after the repair. Without the cast, bytes of 0x80 and above would be negative where char
  // is signed, and the filter would strip them out of valid UTF-8 characters. DEL (0x7F) stays,
  // while a carriage return goes.
  std::erase_if(valid, [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n'; });
  return valid;
}

}  // namespace ot::quickstart
