/*
 * Turns parameter values into text and back, and gathers those that differ from their defaults.
 * Parsing checks the syntax by hand before any library conversion, so words such as "inf" are
 * refused early. Overrides are written through Literal, so they carry the same text as
 * FormatParameterValue.
 */
#include "core/engine/model/parameter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/printfmt/printfmt.h"

namespace ot::model {
namespace {

// Up to this magnitude a double holds every whole number exactly.
constexpr double kTwoTo53 = 9007199254740992.0;
// One more than the largest int64_t, which a double cannot hold exactly; the range check therefore
// uses a strict less-than.
constexpr double kTwoTo63 = 9223372036854775808.0;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The result is a view into the caller's text and lives no longer than it.
std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `body` (no sign) is a decimal literal: digits with an optional point, at least one
// digit, and an optional exponent with at least one digit.
bool isDecimalLiteral(std::string_view body) {
  size_t i = 0;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." fails.
  size_t digits = 0;
  while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp = 0;
    while (i < body.size() && isDigit(body[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  // Leftover characters fail: "1.2.3" stops at its second point.
  return i == body.size();
}

// Whether `body` (no sign, no 0x) is a hexadecimal literal's mantissa and binary exponent:
// hex digits with an optional point, at least one digit, and a required p exponent.
bool isHexLiteral(std::string_view body) {
  size_t i = 0;
  size_t digits = 0;
  while (i < body.size() && isHexDigit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isHexDigit(body[i])) ++i, ++digits;
  }
  // The end test must come before body[i] is read. "0x10" fails here, having no exponent.
  if (digits == 0 || i == body.size() || (body[i] != 'p' && body[i] != 'P')) return false;
  ++i;
  if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
  size_t exp = 0;
  while (i < body.size() && isDigit(body[i])) ++i, ++exp;
  return exp > 0 && i == body.size();
}

}  // namespace

std::string Parameter::Literal() const { return FormatParameterValue(Type, Value); }

std::string FormatParameterValue(std::string_view type, double value) {
  if (type == kParameterInt) {
    int64_t whole = std::numeric_limits<int64_t>::min();
    // Casting a double outside the int64_t range is undefined, so such values keep the minimum set
    // above.
    if (value >= -kTwoTo63 && value < kTwoTo63) whole = static_cast<int64_t>(value);  // NaN fails both
    return printfmt::Sprintf("%d", whole);
  }
  std::string text = printfmt::FormatG(value);
  // "100000" becomes "100000.0", while "1e-05" stays as it is.
  if (text.find('.') == std::string::npos && text.find('e') == std::string::npos) text += ".0";
  return text;
}

std::optional<double> ParseParameterNumber(std::string_view text) {
  text = trimSpace(text);
  std::string_view body = text;
  bool negative = false;
  // std::from_chars accepts no leading plus, so the sign is removed here and put back at the end.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const bool hex = body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (hex ? !isHexLiteral(body.substr(2)) : !isDecimalLiteral(body)) return std::nullopt;
  // std::from_chars wants hex digits without the 0x prefix, but std::strtod needs it, so the
  // fallback below uses body.
  const std::string_view digits = hex ? body.substr(2) : body;
  double value = 0;
  const auto format = hex ? std::chars_format::hex : std::chars_format::general;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, format);
  if (ec == std::errc::result_out_of_range) {
    // Out of range covers underflow too, which reads as a (sub)normal or zero; only an
    // overflow is refused.
    value = std::strtod(std::string(hex ? body : digits).c_str(), nullptr);
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  // On overflow strtod returns infinity, so "1e400" is refused here, while "1e-400" passes as 0.
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// NaN fails the first comparison because it equals nothing; infinity passes that one and fails the
// magnitude test.
bool IsParameterInt(double value) { return std::trunc(value) == value && std::abs(value) <= kTwoTo53; }

const Parameter* FindParameter(std::span<const Parameter> params, std::string_view name) {
  for (const Parameter& p : params) {
    // The pointer leads into the caller's storage and is valid only while that stays in place.
    if (p.Name == name) return &p;
  }
  return nullptr;
}

std::optional<ParameterOverrides> CollectParameterOverrides(std::span<const Parameter> params) {
  ParameterOverrides out;
  for (const Parameter& p : params) {
    if (p.Overridden()) out[p.Name] = p.Literal();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace ot::model
