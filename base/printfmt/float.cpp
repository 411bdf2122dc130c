// Go's float formatting (strconv.FormatFloat for 'g', 'e' and 'f').
//
// std::to_chars gives correctly rounded digits, shortest or to a precision, exactly as Go's
// strconv does; what differs is the layout of the shortest %g, which is rebuilt here.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "base/printfmt/printfmt.h"
#include "base/printfmt/internal.h"

namespace ot::printfmt {
namespace {

// The shortest round-trip digits of a finite value, as "d.ddde±XX" split into its parts.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading zeros, at least one digit ("0" for zero)
  int exponent = 0;    // decimal exponent of the first digit
};

ShortestDigits Shortest(double value, int bits) {
  char buffer[64];
  const std::to_chars_result result =
      bits == 32
          ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value), std::chars_format::scientific)
          : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr - buffer);
  ShortestDigits out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), out.exponent);
  return out;
}

std::string ShortestG(double value, int bits) {
  const ShortestDigits d = Shortest(value, bits);
  std::string out = d.negative ? "-" : "";
  const int count = static_cast<int>(d.digits.size());
  if (d.exponent < -4 || d.exponent >= 6) {
    out += d.digits[0];
    if (count > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += d.exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(d.exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  const int point = d.exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(-point, '0');
    out += d.digits;
  } else if (point >= count) {
    out += d.digits;
    out.append(point - count, '0');
  } else {
    out.append(d.digits, 0, point);
    out += '.';
    out.append(d.digits, point);
  }
  return out;
}

}  // namespace

namespace internal {

std::string FormatFloat(double value, char verb, int prec, int bits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (prec < 0) return ShortestG(value, bits);
  std::chars_format format = std::chars_format::general;
  if (verb == 'e') format = std::chars_format::scientific;
  if (verb == 'f') format = std::chars_format::fixed;
  if (verb == 'g' && prec == 0) prec = 1;
  // Large enough for %f of the largest double at the largest precision the parser accepts.
  std::string buffer(static_cast<size_t>(prec) + 400, '\0');
  const std::to_chars_result result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, prec);
  buffer.resize(result.ptr - buffer.data());
  return buffer;
}

}  // namespace internal

std::string FormatG(double value) { return internal::FormatFloat(value, 'g', -1, 64); }

}  // namespace ot::printfmt
