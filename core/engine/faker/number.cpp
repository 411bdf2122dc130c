#include "core/engine/faker/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/printfmt/printfmt.h"

namespace ot::faker {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool EqualsFold(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Digits with at most one point and at least one digit, then an exponent: optional after
// decimal digits ("e"), required after hex digits ("p", as hex floats are written). What
// from_chars would also read, checked first so that it cannot stop early or take a "nan(...)".
bool IsNumeral(std::string_view body, bool hex) {
  const auto digit = hex ? IsHexDigit : IsDigit;
  size_t i = 0;
  size_t digits = 0;
  while (i < body.size() && digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  const char exponent = hex ? 'p' : 'e';
  if (hex && i == body.size()) return false;
  if (i < body.size() && (body[i] == exponent || body[i] == exponent - 'a' + 'A')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t exponent_start = i;
    while (i < body.size() && IsDigit(body[i])) ++i;
    if (i == exponent_start) return false;
  }
  return i == body.size();
}

}  // namespace

Result<double> RenderedNumber(std::string_view text) {
  const std::string_view number = TrimBlanks(text);
  const auto invalid = [&] { return Fail(printfmt::Sprintf("parsing %q: invalid syntax", number)); };

  if (EqualsFold(number, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::string_view body = number;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (EqualsFold(body, "inf") || EqualsFold(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  const std::string_view digits = hex ? body.substr(2) : body;
  if (!IsNumeral(digits, hex)) return invalid();

  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         hex ? std::chars_format::hex : std::chars_format::general);
  if (end != digits.data() + digits.size()) return invalid();
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; strtod tells them apart (an underflow
    // reads as the nearest subnormal or zero).
    value = std::strtod(std::string(body).c_str(), nullptr);
    if (std::isinf(value)) return Fail(printfmt::Sprintf("parsing %q: value out of range", number));
  } else if (ec != std::errc()) {
    return invalid();
  }
  return negative ? -value : value;
}

}  // namespace ot::faker
