/*
 * Reads one scalar node into a string, bool, integer or double. Except for strings, which copy the
 * text as it stands, each converter resolves the node with ValueOf and then decides by the
 * resolved kind, so this code judges only whether the value fits the target. The two signed
 * targets share ToSigned and differ in the limits they pass. `out` is written only after the
 * checks have passed.
 */
#include "base/yaml/decode_scalar.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "base/yaml/resolve.h"

namespace ot::yaml::internal {
namespace {

// 2^63 and 2^64 as doubles (both exact).
constexpr double kTwoTo63 = 9223372036854775808.0;
// The float checks use >= against these powers because INT64_MAX and UINT64_MAX have no exact
// double and would round up to them.
constexpr double kTwoTo64 = 18446744073709551616.0;

// isfinite is needed because trunc leaves infinity unchanged, so infinity would otherwise count as
// integral.
bool IsIntegral(double v) { return std::isfinite(v) && std::trunc(v) == v; }

// The scalar as a signed value within [min, max].
bool ToSigned(const Node& node, int64_t min, int64_t max, int64_t& out) {
  if (node.kind != Kind::kScalar) return false;
  ScalarValue v = ValueOf(node);
  switch (v.kind) {
    case ValueKind::kInt:
      if (v.int_value < min || v.int_value > max) return false;
      out = v.int_value;
      return true;
    case ValueKind::kUint:
      return false;  // above int64, so above every signed target
    case ValueKind::kFloat:
      // The range test comes before the cast, since casting an out-of-range double to an integer
      // is undefined. The ends differ: -2^63 is INT64_MIN and passes, while 2^63 is one past
      // INT64_MAX.
      if (!IsIntegral(v.float_value) || v.float_value < -kTwoTo63 || v.float_value >= kTwoTo63) return false;
      // For an int target, 3e9 passes the test above and is refused here.
      if (static_cast<int64_t>(v.float_value) < min || static_cast<int64_t>(v.float_value) > max) return false;
      out = static_cast<int64_t>(v.float_value);
      return true;
    case ValueKind::kNull:
    case ValueKind::kBool:
    case ValueKind::kString:
    case ValueKind::kInvalid:
      return false;
  }
  return false;
}

bool IsTrueWord(std::string_view t) {
  return t == "y" || t == "Y" || t == "yes" || t == "Yes" || t == "YES" || t == "on" || t == "On" || t == "ON";
}
bool IsFalseWord(std::string_view t) {
  return t == "n" || t == "N" || t == "no" || t == "No" || t == "NO" || t == "off" || t == "Off" || t == "OFF";
}

}  // namespace

bool ScalarToString(const Node& node, std::string& out) {
  if (node.kind != Kind::kScalar) return false;
  out = node.value;
  return true;
}

bool ScalarToBool(const Node& node, bool& out) {
  if (node.kind != Kind::kScalar) return false;
  ScalarValue v = ValueOf(node);
  if (v.kind == ValueKind::kBool) {
    out = v.bool_value;
    return true;
  }
  // Numbers and nulls stop here, so 1 is no bool; the word lists see only nodes resolved as
  // strings.
  if (v.kind != ValueKind::kString) return false;
  if (IsTrueWord(node.value)) return out = true, true;
  if (IsFalseWord(node.value)) return out = false, true;
  return false;
}

bool ScalarToInt(const Node& node, int& out) {
  int64_t value = 0;
  // The limits passed here make the later narrowing to int lossless.
  if (!ToSigned(node, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value)) return false;
  out = static_cast<int>(value);
  return true;
}

bool ScalarToInt64(const Node& node, int64_t& out) {
  return ToSigned(node, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), out);
}

bool ScalarToUint64(const Node& node, uint64_t& out) {
  if (node.kind != Kind::kScalar) return false;
  ScalarValue v = ValueOf(node);
  switch (v.kind) {
    case ValueKind::kInt:
      if (v.int_value < 0) return false;
      out = static_cast<uint64_t>(v.int_value);
      return true;
    case ValueKind::kUint:
      out = v.uint_value;
      return true;
    case ValueKind::kFloat:
      // -0.0 is not below 0, so it passes and becomes 0.
      if (!IsIntegral(v.float_value) || v.float_value < 0 || v.float_value >= kTwoTo64) return false;
      out = static_cast<uint64_t>(v.float_value);
      return true;
    case ValueKind::kNull:
    case ValueKind::kBool:
    case ValueKind::kString:
    case ValueKind::kInvalid:
      return false;
  }
  return false;
}

bool ScalarToDouble(const Node& node, double& out) {
  if (node.kind != Kind::kScalar) return false;
  ScalarValue v = ValueOf(node);
  switch (v.kind) {
    case ValueKind::kInt:
      // Integers beyond 2^53 may be rounded rather than refused.
      out = static_cast<double>(v.int_value);
      return true;
    case ValueKind::kUint:
      out = static_cast<double>(v.uint_value);
      return true;
    case ValueKind::kFloat:
      out = v.float_value;
      return true;
    case ValueKind::kNull:
    case ValueKind::kBool:
    case ValueKind::kString:
    case ValueKind::kInvalid:
      return false;
  }
  return false;
}

}  // namespace ot::yaml::internal
