// Condition operators: their texts and readers.
//
//   String(Operator::kAtLeast);      // "atLeast"
//   ParseOperator("is_not");         // Operator::kIsNot
//   Operator op;
//   UnmarshalText("isNot", op);      // error: unknown condition operator "isNot"
//   IsDimensionOperator(Operator::kAtMost);   // false
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::model {

// How a condition compares its operand with its threshold. 0 is no operator: the value read
// from empty text.
enum class Operator : uint8_t { kIs = 1, kIsNot = 2, kAtLeast = 3, kAtMost = 4 };

// "is", "is_not", "atLeast", "atMost"; empty text for 0 and any value above 4.
std::string_view String(Operator op);
// The text of String for 0 to 4; above 4 fails with "invalid condition operator %d".
Result<std::string> MarshalText(Operator op);
// One of the four names; nullopt for any other text, the empty text included.
std::optional<Operator> ParseOperator(std::string_view text);
// Sets `out`: 0 for empty text, else as ParseOperator; any other text fails with
// "unknown condition operator %q" and leaves `out` unchanged.
Status UnmarshalText(std::string_view text, Operator& out);

// The operators valid on dimension values: is and is_not.
bool IsDimensionOperator(Operator op);

}  // namespace ot::model
