// Comparing texts without regard to case, as people type names: "Retail", "retail" and
// "RETAIL" are one choice.
//
//   EqualFold("Business process", "Business Process");   // true
//   EqualFold("\u212Aelvin", "kelvin");                   // true: KELVIN SIGN folds to k
//   ToLower("ÉCOLE Docs");                               // "école docs"
#pragma once

#include <string>
#include <string_view>

namespace ot::text {

// Whether the two texts are equal code point by code point under Unicode simple case folding.
// Bytes that are not UTF-8 compare as U+FFFD. Pure; thread-safe.
bool EqualFold(std::string_view a, std::string_view b);

// The text with each code point in its Unicode simple lower case; bytes that are not UTF-8
// become U+FFFD. Pure; thread-safe.
std::string ToLower(std::string_view text);

}  // namespace ot::text
