// Turning a scenario written as JSON into YAML text, for callers that accept JSON.
//
//   ot::Result<std::string> yaml = ot::load::JSONConfigToYAML(R"({"m10": 1, "m2": 1.0})");
//   // "m2: 1\nm10: 1\n"
//
// Pure functions; safe to call from many threads at once.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::load {

// The order of keys in the YAML written by JSONConfigToYAML: character by character (bytes, so
// UTF-8 text compares by code point), except that a run of ASCII digits compares with a run of
// digits by its numeric value, so "m2" < "m10" and "a" < "a0" < "b". Keys whose runs are
// numerically equal ("a01", "a1") are ordered by their bytes, so the order is total.
bool NaturalLess(std::string_view a, std::string_view b);

// Reads `json` and writes the same value as a YAML document.
//
// The JSON is read by the YAML reader (yaml::Parse), so the value is what a YAML reading of the
// text gives. Every mapping lists its keys in NaturalLess order (the JSON key order is not
// kept). Numbers are written in their shortest form: integers within int64 or uint64 as
// integers, any other number as its shortest float text (1.0 as 1, 1e21 as 1e+21), infinite
// ones as .inf / -.inf. A string that would read back as another type is quoted; a string that
// spans lines is a literal block; null is null, booleans true and false.
//
// Errors, in the order checked:
//   "config_json is not valid JSON"            not exactly one JSON value (trailing comma, ...);
//                                              a number beyond the float range (1e400) fails too
//   "decoding config JSON: <reader's error>"   e.g. a repeated key:
//       decoding config JSON: yaml: unmarshal errors:
//         line 1: mapping key "a" already defined at line 1
//   "re-encoding config as YAML: <writer's error>"
Result<std::string> JSONConfigToYAML(std::string_view json);

}  // namespace ot::load
