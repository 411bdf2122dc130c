#include "features/quickstart/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "base/text/trim.h"

namespace ot::quickstart {
namespace {

// 2^63, the first double past the int64 range.
constexpr double kInt64Limit = 9223372036854775808.0;

double Finite(double x) { return std::isfinite(x) ? x : 0; }

int64_t SaturatingInt64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= kInt64Limit) return std::numeric_limits<int64_t>::max();
  if (x < -kInt64Limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);  // truncates toward zero
}

// A decimal number written in a text, blanks around it ignored; empty when it does not parse or
// lies beyond the range of a double.
std::optional<double> ParseDecimal(std::string_view text) {
  std::string_view t = text::TrimSpace(text);
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('+') || t.starts_with('-')) return std::nullopt;
  }
  double x = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return x;
}

// Weights with negatives and non-finite values as 0, divided by the largest so that their sum
// cannot overflow (the shares stay the same).
std::vector<double> Scaled(std::vector<double> weights) {
  double largest = 0;
  for (double& w : weights) {
    w = std::max(Finite(w), 0.0);
    largest = std::max(largest, w);
  }
  if (largest > 0) {
    for (double& w : weights) w /= largest;
  }
  return weights;
}

}  // namespace

double Round4(double x) {
  if (!std::isfinite(x)) return 0;
  return static_cast<double>(SaturatingInt64(x * 10000 + 0.5)) / 10000;
}

std::map<std::string, double> NormalizeDist(const std::map<std::string, double>& weights) {
  std::vector<double> values;
  for (const auto& [key, weight] : weights) values.push_back(weight);
  values = Scaled(std::move(values));
  double sum = 0;
  for (double v : values) sum += v;
  if (!(sum > 0)) return {};
  std::map<std::string, double> out;
  size_t i = 0;
  for (const auto& [key, weight] : weights) {
    const double v = values[i++];
    if (text::TrimSpace(key).empty() || !(v > 0)) continue;
    out.emplace(key, Round4(v / sum));
  }
  if (out.size() < 2) return {};
  return out;
}

std::vector<double> NormalizeRow(double stay, const std::vector<double>& weights) {
  std::vector<double> values{stay};
  values.insert(values.end(), weights.begin(), weights.end());
  for (double& v : values) v = std::max(Finite(v), 0.0);
  double events = 0;
  for (size_t i = 1; i < values.size(); ++i) events += values[i];
  if (!(events > 0)) std::fill(values.begin() + 1, values.end(), 1.0);
  values = Scaled(std::move(values));
  double sum = 0;
  for (double v : values) sum += v;
  if (!(sum > 0)) {
    values[0] = 1;
    return values;
  }
  for (double& v : values) v = Round4(v / sum);
  return values;
}

int64_t ToInt(const canonjson::Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value.V)) return *i;
  if (const auto* f = std::get_if<double>(&value.V)) return SaturatingInt64(Finite(*f));
  if (const auto* b = std::get_if<bool>(&value.V)) return *b ? 1 : 0;
  if (const auto* s = std::get_if<std::string>(&value.V)) return SaturatingInt64(Finite(ParseDecimal(*s).value_or(0)));
  return 0;
}

double ToFloat(const canonjson::Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value.V)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<double>(&value.V)) return Finite(*f);
  if (const auto* s = std::get_if<std::string>(&value.V)) return Finite(ParseDecimal(*s).value_or(0));
  return 0;
}

std::string ToStr(const canonjson::Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value.V)) return std::to_string(*i);
  if (const auto* f = std::get_if<double>(&value.V)) return PlainDecimal(Finite(*f));
  if (const auto* b = std::get_if<bool>(&value.V)) return *b ? "true" : "false";
  if (const auto* s = std::get_if<std::string>(&value.V)) return *s;
  if (std::holds_alternative<std::monostate>(value.V)) return {};
  // A list or an object: its JSON text (empty when it holds a number that is not finite).
  Result<std::string> json = canonjson::Encode(value, canonjson::HTML::kKeep);
  return json ? *json : std::string();
}

std::string PlainDecimal(double x) {
  // The shortest digits that read back, from the scientific form ("-1.25e+03"), written out
  // without the exponent.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Finite(x), std::chars_format::scientific);
  if (ec != std::errc()) return "0";  // 64 bytes always hold a double's shortest form
  const std::string_view text(buffer, end - buffer);
  const size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  std::string sign;
  if (mantissa.starts_with('-')) {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The point stands after digit number exponent + 1.
  const int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(-point, '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(point - digits.size(), '0');
  } else {
    out = digits.substr(0, point) + "." + digits.substr(point);
  }
  return sign + out;
}

}  // namespace ot::quickstart
