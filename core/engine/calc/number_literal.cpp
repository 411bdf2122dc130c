#include "core/engine/calc/number_literal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/printfmt/printfmt.h"

namespace ot::calc {
namespace {

bool IsFloatText(std::string_view text) { return text.find_first_of(".eE") != std::string_view::npos; }

bool AllFloatChars(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  }
  return true;
}

}  // namespace

Result<ExprNumber> ParseExprNumber(std::string_view text) {
  if (!IsFloatText(text)) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
      return Fail(printfmt::Sprintf("invalid integer literal %q", text));
    }
    return ExprNumber{.Value = {.Float = false, .I = v}, .Kind = model::ExprKind::kInt};
  }
  // Only decimal forms reach here (the characters are checked first, so strtod never sees a
  // hexadecimal, infinity or NaN form). Underflow reads as the nearest representable value.
  const std::string copy(text);
  char* end = nullptr;
  const double v = AllFloatChars(text) ? std::strtod(copy.c_str(), &end) : 0;
  if (end != copy.c_str() + copy.size() || !std::isfinite(v)) {
    return Fail(printfmt::Sprintf("invalid number literal %q", text));
  }
  return ExprNumber{.Value = {.Float = true, .F = v}, .Kind = model::ExprKind::kFloat};
}

}  // namespace ot::calc
