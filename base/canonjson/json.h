// Compact JSON text as Go's encoding/json writes it, for texts whose bytes are compared (a
// fingerprint is taken of them, or they are stored and read back as they are).
//
//   Value row = Value::Object{{"sku", Value{"A-1"}}, {"name", Value{"<b>"}}};
//   Encode(Value{Value::Array{row}});
//     // [{"name":"\u003cb\u003e","sku":"A-1"}]
//
// The form is fixed: no white space; object members in ascending byte order of name; texts
// escape '"', '\\', the control characters (\b \f \n \r \t, others as \u00XX), '<', '>',
// '&', U+2028 and U+2029 as \u escapes, and each byte that starts no valid UTF-8 sequence as
// \ufffd (with HTML::kKeep, '<', '>' and '&' stay as they are, as Go's encoder with
// SetEscapeHTML(false) writes them); floats in their shortest form that reads back exactly, in decimal notation unless
// their magnitude is below 1e-6 or at least 1e21 (then as 1e-7, 1.5e+21).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/errors/error.h"

namespace ot::canonjson {

// A JSON value: null, truth value, integer, float, text, list or table.
struct Value {
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value>;
  std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> V{};

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : V(b) {}
  Value(int i) : V(int64_t{i}) {}
  Value(int64_t i) : V(i) {}
  Value(double f) : V(f) {}
  Value(const char* s) : V(std::string(s)) {}
  Value(std::string s) : V(std::move(s)) {}
  Value(Array a) : V(std::move(a)) {}
  Value(Object o) : V(std::move(o)) {}
};

// Whether texts escape '<', '>' and '&' (Go's default) or keep them.
enum class HTML { kEscape, kKeep };

// The compact JSON text of `value`; a float that is not finite fails with
// "json: unsupported value: %g" ("NaN", "+Inf", "-Inf").
Result<std::string> Encode(const Value& value, HTML html = HTML::kEscape);

// Appends the compact JSON text of `object` to `out`; fails as Encode (leaving `out` partly
// written).
Status AppendObject(const Value::Object& object, std::string& out, HTML html = HTML::kEscape);

// Appends `text` as a JSON string, escaped as Encode escapes texts (invalid UTF-8 bytes as
// \ufffd). For writers that emit their own members in a fixed order.
void AppendString(std::string& out, std::string_view text, HTML html = HTML::kEscape);

// Appends the float as Encode writes it; a float that is not finite fails as Encode does and
// appends nothing.
Status AppendFloat(std::string& out, double value);

}  // namespace ot::canonjson
