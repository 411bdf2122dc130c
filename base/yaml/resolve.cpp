#include "base/yaml/resolve.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace ot::yaml {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool AllOf(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool IsNullText(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

// Accumulates digits of `base` into a uint64; false on overflow.
bool ParseUnsigned(std::string_view digits, unsigned base, uint64_t& out) {
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsFloatText(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  size_t int_digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  bool dot = false;
  if (i < t.size() && t[i] == '.') {
    dot = true;
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && (!dot || frac_digits == 0)) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

// The float a text matching IsFloatText denotes; out of range values become ±inf or ±0, as the
// text still names a float.
double ParseFloat(std::string_view t) {
  bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec == std::errc::result_out_of_range) {
    size_t e = t.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

ScalarValue Make(ValueKind kind) {
  ScalarValue v;
  v.kind = kind;
  return v;
}

// A decimal, octal or hex integer; kString when the text is not one, kFloat for a decimal
// beyond uint64.
ScalarValue ResolveInteger(std::string_view t) {
  bool negative = false;
  std::string_view digits = t;
  unsigned base = 10;
  if (t.size() > 2 && t[0] == '0' && t[1] == 'o' && AllOf(t.substr(2), IsOctal)) {
    digits = t.substr(2), base = 8;
  } else if (t.size() > 2 && t[0] == '0' && t[1] == 'x' && AllOf(t.substr(2), IsHex)) {
    digits = t.substr(2), base = 16;
  } else {
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) negative = t[0] == '-', digits = t.substr(1);
    if (!AllOf(digits, IsDigit)) return Make(ValueKind::kString);
  }
  uint64_t magnitude = 0;
  if (!ParseUnsigned(digits, base, magnitude)) {
    if (base != 10) return Make(ValueKind::kString);
    ScalarValue v = Make(ValueKind::kFloat);
    v.float_value = ParseFloat(t);
    return v;
  }
  constexpr uint64_t kMaxInt64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMaxInt64 + 1) {
      ScalarValue v = Make(ValueKind::kFloat);
      v.float_value = ParseFloat(t);
      return v;
    }
    ScalarValue v = Make(ValueKind::kInt);
    v.int_value = magnitude == kMaxInt64 + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    return v;
  }
  if (magnitude > kMaxInt64) {
    ScalarValue v = Make(ValueKind::kUint);
    v.uint_value = magnitude;
    return v;
  }
  ScalarValue v = Make(ValueKind::kInt);
  v.int_value = static_cast<int64_t>(magnitude);
  return v;
}

// Whether a text may start a number: every int and float starts with a sign, a digit or a dot,
// and no null or bool word does.
bool MayBeNumber(std::string_view t) {
  const char first = t[0];
  return IsDigit(first) || first == '-' || first == '+' || first == '.';
}

// The kind of a text that cannot start a number: a null or bool word, else a string. The words
// are told apart by their first character, so that most names are compared with none of them.
ValueKind WordKind(std::string_view t) {
  switch (t[0]) {
    case '~':
    case 'n':
    case 'N':
      return IsNullText(t) ? ValueKind::kNull : ValueKind::kString;
    case 't':
    case 'T':
      return t == "true" || t == "True" || t == "TRUE" ? ValueKind::kBool : ValueKind::kString;
    case 'f':
    case 'F':
      return t == "false" || t == "False" || t == "FALSE" ? ValueKind::kBool : ValueKind::kString;
    default:
      return ValueKind::kString;
  }
}

// Whether a resolution needs the value of a decimal float or only that the text is one.
enum class FloatValue { kParsed, kSkipped };

ScalarValue Resolve(std::string_view t, FloatValue float_value) {
  if (t.empty()) return Make(ValueKind::kNull);
  if (!MayBeNumber(t)) {
    ScalarValue v = Make(WordKind(t));
    v.bool_value = v.kind == ValueKind::kBool && (t[0] == 't' || t[0] == 'T');
    return v;
  }
  ScalarValue integer = ResolveInteger(t);
  if (integer.kind != ValueKind::kString) return integer;
  if (IsFloatText(t)) {
    ScalarValue v = Make(ValueKind::kFloat);
    if (float_value == FloatValue::kParsed) v.float_value = ParseFloat(t);
    return v;
  }
  std::string_view body = t;
  bool negative = false;
  if (body[0] == '-' || body[0] == '+') negative = body[0] == '-', body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    ScalarValue v = Make(ValueKind::kFloat);
    v.float_value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return v;
  }
  if (t == ".nan" || t == ".NaN" || t == ".NAN") {
    ScalarValue v = Make(ValueKind::kFloat);
    v.float_value = std::numeric_limits<double>::quiet_NaN();
    return v;
  }
  return Make(ValueKind::kString);
}

}  // namespace

ScalarValue ResolvePlain(std::string_view t) { return Resolve(t, FloatValue::kParsed); }

NodeText PlainTag(std::string_view text) {
  if (text == "<<") return "!!merge";
  // The parser tags every plain scalar; the decoder reads a float's value when it needs it.
  const ValueKind kind =
      !text.empty() && !MayBeNumber(text) ? WordKind(text) : Resolve(text, FloatValue::kSkipped).kind;
  switch (kind) {
    case ValueKind::kNull:
      return "!!null";
    case ValueKind::kBool:
      return "!!bool";
    case ValueKind::kInt:
    case ValueKind::kUint:
      return "!!int";
    case ValueKind::kFloat:
      return "!!float";
    case ValueKind::kString:
    case ValueKind::kInvalid:
      return "!!str";
  }
  return "!!str";
}

ScalarValue ValueOf(const Node& node) {
  if (node.kind != Kind::kScalar) return Make(ValueKind::kInvalid);
  const std::string_view tag = node.tag;
  if (tag != "!!null" && tag != "!!bool" && tag != "!!int" && tag != "!!float") return Make(ValueKind::kString);
  ScalarValue v = ResolvePlain(node.value);
  bool fits = false;
  if (tag == "!!null") fits = v.kind == ValueKind::kNull;
  if (tag == "!!bool") fits = v.kind == ValueKind::kBool;
  if (tag == "!!int") fits = v.kind == ValueKind::kInt || v.kind == ValueKind::kUint;
  if (tag == "!!float") {
    if (v.kind == ValueKind::kInt) v.kind = ValueKind::kFloat, v.float_value = static_cast<double>(v.int_value);
    if (v.kind == ValueKind::kUint) v.kind = ValueKind::kFloat, v.float_value = static_cast<double>(v.uint_value);
    fits = v.kind == ValueKind::kFloat;
  }
  return fits ? v : Make(ValueKind::kInvalid);
}

}  // namespace ot::yaml
