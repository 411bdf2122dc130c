// The encoding every output line of the sidecar passes through.
//
//   application::Encode(reply);   // {"id":"3","result":{"a":2,"b":9007199254740993}}
//                                 // -> {"id":"3","result":{"a":2,"b":"9007199254740993"}}
//
// A value is written by its JSON field list (jsonrecord), read back into a generic form in
// which every number keeps its literal text, its large integers made safe and written again
// (texts by canonjson's rules): so the members of
// every object stand in ascending byte order of their keys, "<", ">", "&", U+2028 and U+2029
// are escaped, invalid UTF-8 becomes U+FFFD, bytes marked Base64 are padded Base64, and no
// number changes its digits. Integers beyond ±(2^53−1) that still fit 64 signed bits become
// texts, so a reader holding numbers as doubles loses no digit; larger ones, and numbers with
// a fraction or an exponent, stay numbers. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"

namespace ot::application {

// The line for JSON text already written: members sorted, and every number whose literal is a
// signed 64-bit integer outside ±(2^53−1) turned into a text holding the same literal; every
// other number written as its literal stands. Fails when `json` is not JSON.
Result<std::string> EncodeJSON(std::string_view json);

// The bytes of the line for `value` (without its line feed), or the encoder's error (a float
// that is not finite anywhere in it).
template <class T>
Result<std::string> Encode(const T& value) {
  OT_ASSIGN_OR_RETURN(std::string json, jsonrecord::Marshal(value));
  return EncodeJSON(json);
}

// The same for a generic value. Declared apart so that an unqualified Encode(value) inside this
// namespace is ambiguous with canonjson::Encode (found by argument lookup) instead of silently
// writing a line without safe numbers: write application::Encode.
Result<std::string> Encode(const canonjson::Value& value);

}  // namespace ot::application
