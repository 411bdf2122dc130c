// Authored values as the environment compiler judges them: absent, an integer, a float, or
// anything else (kept printable for messages).
//
//   DecodedValue v = Decode(entry.Init);      // `init: 3` -> int64_t{3}; `init: x` -> OtherValue
//   printfmt::Sprintf("%v", Printable(entry.Init));  // "x", "[1 2]", "map[a:1]", "<nil>"
//
// Integers beyond int64 read as floats, as everywhere else in the loader. A value printed into
// a message is cut at text::kMaxPrintedValueBytes (text::Shorten), and only that much of it is
// ever built. Pure functions.
#pragma once

#include <cstdint>
#include <variant>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/authoring/condition_value.h"

namespace ot::environment {

// A value that is neither absent nor a number: a text, a truth value, a list or a mapping.
struct OtherValue {
  printfmt::Arg Printed;  // the value as %v prints it
};

// monostate: absent or null.
using DecodedValue = std::variant<std::monostate, int64_t, double, OtherValue>;

DecodedValue Decode(const authoring::RawValue& value);

// Whether the value was written and is not null; nothing under it is looked at.
bool Given(const authoring::RawValue& value);

// The value as a formatting argument whose %v is the value's plain form: a scalar as its
// number, truth value or text, a list as "[a b]", a mapping as "map[k:v]" with sorted keys,
// absent as "<nil>"; cut as the file comment says.
printfmt::Arg Printable(const authoring::RawValue& value);

}  // namespace ot::environment
