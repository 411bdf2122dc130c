// How assembly turns the texts of a plan into names and choices. A plan comes from a language
// model, so every name is cleaned into an identifier and every choice is matched loosely
// against a fixed list.
//
//   IdentName("coffee shop", "Sandbox");   // "CoffeeShop"
//   IdentLower("2nd shift");               // "x_2nd_shift"
//   Pick(" retail ", FamilyOptions(), "Operations");   // "Retail"
//   Truncate(summary, 120);                 // at most 120 bytes, cut at a character, then "…"
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ot::quickstart {

// The maximal runs of ASCII letters and digits, in order; every other byte separates them.
std::vector<std::string_view> IdentTokens(std::string_view text);
// Each token with its first letter upper-cased, joined; "X" in front when the result does not
// start with a letter; `fallback` when there are no tokens.
std::string IdentName(std::string_view text, std::string_view fallback);
// The tokens lower-cased and joined with "_"; "x_" in front when the result does not start with
// a letter; empty when there are no tokens.
std::string IdentLower(std::string_view text);
// ASCII lower case, for comparing names assembly made (which are ASCII) without case.
std::string LowerASCII(std::string_view text);

// The first of `allowed` equal to `value` trimmed, without regard to case, in the list's own form;
// `fallback` when none is.
std::string Pick(std::string_view value, std::span<const std::string_view> allowed, std::string_view fallback);
// Line feeds as spaces, trimmed; a longer text cut to at most `max_bytes` bytes at a character
// boundary, trimmed again and followed by "…".
std::string Truncate(std::string_view text, size_t max_bytes);
// `first` unless it is blank, else `second`.
std::string FirstNonEmpty(std::string_view first, std::string_view second);
// Each entry trimmed; blanks and repeats dropped; first-seen order kept.
std::vector<std::string> DedupeStrings(const std::vector<std::string>& values);

// A text a plan contributes, made safe to store: invalid UTF-8 replaced, NUL and the other C0
// controls removed (tab and line feed kept). A NUL would be refused by the scenario's database
// row, and the YAML writer refuses invalid UTF-8.
std::string CleanText(std::string_view text);

}  // namespace ot::quickstart
