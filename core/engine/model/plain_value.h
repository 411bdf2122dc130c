// Plain values: the untyped value a view shows for a field, payload key or literal.
//
//   PlainValue v = int64_t{42};
//   ToString(v);                       // "42"
//   ToString(PlainValue{1.0 / 3});     // "0.333333"
//   ToString(PlainDimension{3});       // "" (a dimension index is not shown as a number)
//   PlainValue yes = true;             // an authored yes/no stays one: ToInt(yes) is 0
//   PlainValue list = PlainComposite{"[1,2]"};   // an authored list or mapping, not a text
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/engine/model/index.h"

namespace ot::model {

// A dimension index carried as a plain value. Kept apart from the integers so that an
// index into a registry is never mistaken for a number.
struct PlainDimension {
  DimensionIdx Idx = 0;
  bool operator==(const PlainDimension&) const = default;
};

// An authored list or mapping, kept as its compact JSON text (members in ascending key order,
// as catalog fingerprints encode it). Kept apart from the texts so that a list is never taken
// for a label, a SKU or a dimension value, while its content stays visible and comparable.
struct PlainComposite {
  std::string JSON;
  bool operator==(const PlainComposite&) const = default;
};

// Absent (monostate), a signed 64-bit integer, a 64-bit float, a dimension index, a text, a
// truth value, or a list or mapping. Authored values keep their kind: a yes/no is no number and
// a list is no text, so the rules that look for numbers or texts see them as neither.
using PlainValue = std::variant<std::monostate, int64_t, double, PlainDimension, std::string, bool, PlainComposite>;

// The integer as is; 0 for anything else, a float, a truth value or a dimension index included.
int64_t ToInt(const PlainValue& value);
// An integer converted, a float unchanged; 0 for anything else.
double ToFloat(const PlainValue& value);
// An integer in decimal, a float with six decimals ("%f": 2.5 gives "2.500000"), a text
// unchanged; empty text for anything else (a truth value, a list or a mapping included).
std::string ToString(const PlainValue& value);

}  // namespace ot::model
