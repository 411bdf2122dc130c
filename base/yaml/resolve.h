// Tag resolution of scalars by the YAML 1.2 core schema.
//
// Plain scalars get their tag from their text: `~`, `null`, `Null`, `NULL` and the empty text are
// !!null; `true`/`false` (also capitalised or upper case) are !!bool; decimal, `0o` octal and
// `0x` hex integers are !!int (beyond int64 but within uint64 still !!int, as an unsigned value;
// a decimal beyond uint64 is !!float; an octal or hex beyond uint64 stays !!str, as there is no
// float spelling of it); decimal fractions, exponents, `.inf` and `.nan` are !!float; the plain
// text `<<` is !!merge; everything else (`yes`, `N`, `1_000`, `0b1`, ...) is !!str.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/yaml/node.h"

namespace ot::yaml {

enum class ValueKind {
  kNull,
  kBool,
  kInt,      // fits int64: `int_value`
  kUint,     // beyond int64, fits uint64: `uint_value`
  kFloat,    // `float_value`
  kString,   // any other text
  kInvalid,  // a scalar whose explicit tag its text does not fit (`!!int abc`), or a collection
};

struct ScalarValue {
  ValueKind kind = ValueKind::kString;
  bool bool_value = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
};

// The value a plain, untagged scalar with this text has.
ScalarValue ResolvePlain(std::string_view text);

// The short tag of a plain, untagged scalar with this text ("!!null", "!!bool", "!!int",
// "!!float", "!!merge" or "!!str").
NodeText PlainTag(std::string_view text);

// The value of a scalar node read by its tag: a core tag (!!null, !!bool, !!int, !!float) reads
// the text by the rules above and must fit (an !!int text read by a !!float tag becomes a
// float); any other tag, and every quoted or block scalar, is a string.
ScalarValue ValueOf(const Node& node);

}  // namespace ot::yaml
