// The compact JSON of inline catalog entries, and the fingerprint taken of it.
//
//   JSONValue row = JSONValue::Object{{"sku", JSONValue{"A-1"}}, {"name", JSONValue{"<b>"}}};
//   EncodeCompactJSON(JSONValue{JSONValue::Array{row}});
//     // [{"name":"\u003cb\u003e","sku":"A-1"}]
//   InlineCatalogFingerprint({row});   // CatalogFingerprint of that text
//
// The form is fixed because fingerprints are compared across runs: no white space; object
// members in ascending byte order of name; texts escape '"', '\\', the control characters
// (\b \f \n \r \t, others as \u00XX), '<', '>', '&', U+2028 and U+2029 as \u escapes, and
// each byte that starts no valid UTF-8 sequence as \ufffd; floats in their shortest form that
// reads back exactly, in decimal notation unless their magnitude is below 1e-6 or at least
// 1e21 (then as 1e-7, 1.5e+21).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/errors/error.h"

namespace ot::model {

// A value of a catalog entry: null, truth value, integer, float, text, list or table.
struct JSONValue {
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;
  std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> V{};

  JSONValue() = default;
  JSONValue(std::nullptr_t) {}
  JSONValue(bool b) : V(b) {}
  JSONValue(int i) : V(int64_t{i}) {}
  JSONValue(int64_t i) : V(i) {}
  JSONValue(double f) : V(f) {}
  JSONValue(const char* s) : V(std::string(s)) {}
  JSONValue(std::string s) : V(std::move(s)) {}
  JSONValue(Array a) : V(std::move(a)) {}
  JSONValue(Object o) : V(std::move(o)) {}
};

// The compact JSON text of `value`; a float that is not finite fails with
// "json: unsupported value: %g" ("NaN", "+Inf", "-Inf").
Result<std::string> EncodeCompactJSON(const JSONValue& value);

// CatalogFingerprint of the entries encoded as one compact JSON array; fails as the encoder.
Result<std::string> InlineCatalogFingerprint(std::span<const JSONValue::Object> entries);

}  // namespace ot::model
