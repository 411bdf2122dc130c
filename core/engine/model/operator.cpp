/*
 * Converts condition operators to and from text. String holds the only list of names, and
 * ParseOperator finds a name by trying String on each value from 1 to kAtMost. An operator added
 * after kAtMost therefore needs a case in String and a new upper bound in both MarshalText and
 * ParseOperator.
 */
#include "core/engine/model/operator.h"

#include "base/printfmt/printfmt.h"

namespace ot::model {

std::string_view String(Operator op) {
  switch (op) {
    case Operator::kIs:
      return "is";
    case Operator::kIsNot:
      return "is_not";
    case Operator::kAtLeast:
      return "atLeast";
    case Operator::kAtMost:
      return "atMost";
  }
  return "";
}

Result<std::string> MarshalText(Operator op) {
  if (static_cast<uint8_t>(op) > static_cast<uint8_t>(Operator::kAtMost)) {
    return Fail(printfmt::Errorf("invalid condition operator %d", static_cast<int>(op)));
  }
  return std::string(String(op));
}

std::optional<Operator> ParseOperator(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (uint8_t v = 1; v <= static_cast<uint8_t>(Operator::kAtMost); ++v) {
    const auto op = static_cast<Operator>(v);
    if (String(op) == text) return op;
  }
  return std::nullopt;
}

Status UnmarshalText(std::string_view text, Operator& out) {
  if (text.empty()) {
    // This is value 0, which MarshalText writes as empty text, so it survives a round trip.
    out = Operator{};
    return {};
  }
  auto op = ParseOperator(text);
  if (!op) return Fail(printfmt::Errorf("unknown condition operator %q", text));
  out = *op;
  return {};
}

bool IsDimensionOperator(Operator op) { return op == Operator::kIs || op == Operator::kIsNot; }

}  // namespace ot::model
