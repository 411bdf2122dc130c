// Reading a catalog kept as a JSON Lines file: a sequence of JSON objects, one entry each.
//
//   Result<std::vector<model::JSONValue::Object>> rows = ParseJSONLCatalog(
//       "{\"sku\": \"A-1\", \"price\": 7}\n\n{\"sku\": \"B-2\", \"price\": 1e400}\n");
//   // rows: {price: 7 (integer), sku: "A-1"}, {price: "1e400" (text), sku: "B-2"}
//
// The objects may be separated by any JSON white space (blank lines, an object spanning
// lines, two objects on one line); an empty or all-blank input has no entries. Pure functions.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/catalog_json.h"

namespace ot::load {

// Reads the entries of a JSON Lines catalog one at a time, handing each to `take` as soon as
// it is read, so that a caller building its own table never holds them all at once. A UTF-8
// byte-order mark at the start is skipped. Otherwise as ParseJSONLCatalog, which it serves.
Status ReadJSONLCatalog(std::string_view bytes, const std::function<void(model::JSONValue::Object&&)>& take);

// The entries of a JSON Lines catalog, each a table of member name to value. A member whose
// value is a number is converted by NumberToScalar; numbers inside nested arrays and objects
// keep their number text (as texts). A repeated member name keeps its last value; strings with
// invalid UTF-8 get U+FFFD for each bad byte. Failures, N counting from 1 the line of the byte
// where reading stopped (a syntax error's own byte, else the byte after the value read; a line
// ends at "\n", "\r\n" or a lone "\r"):
//   "line N: value is null, expected a JSON object"
//   "line N: value is a number, expected a JSON object" (likewise a boolean, a string, an array)
//   "line N: <decoder message>"   malformed JSON, a value that is not an object, trailing
//                                  garbage, nesting deeper than 1000 levels
Result<std::vector<model::JSONValue::Object>> ParseJSONLCatalog(std::string_view bytes);

// The value of a JSON number's text: an integer when the text is a base-10 integer within
// int64; otherwise a float when it reads as one (a number too small for a float reads as 0);
// otherwise (too large for a float, as 1e400) the text itself.
model::JSONValue NumberToScalar(std::string_view text);

}  // namespace ot::load
