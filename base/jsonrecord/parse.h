// Reading JSON text from outside input into a `canonjson::Value`.
//
//   ot::Result<canonjson::Value> v = jsonrecord::Parse(R"({"name":"x","seed":3})");
//
// The whole text must be one JSON value (white space around it allowed). An integer literal
// that fits in 64 bits reads as an integer; any other number (a fraction, an exponent, a
// literal too large) as a float, so that readers can refuse 1.5 where an integer is wanted.
// Texts that are not valid UTF-8, numbers that are not finite and nesting deeper than
// kMaxDepth are refused. Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/errors/error.h"
#include "base/canonjson/json.h"

namespace ot::jsonrecord {

// Deepest nesting of arrays and objects accepted; deeper input fails with
// "json: exceeded max depth" instead of exhausting the stack of a reader.
inline constexpr size_t kMaxDepth = 1000;

Result<canonjson::Value> Parse(std::string_view text);

// The kind of a JSON value as Go's decoder names it in errors: "null", "bool", "number",
// "string", "array", "object".
std::string_view KindName(const canonjson::Value& value);

}  // namespace ot::jsonrecord
