// The steps of a tool call that do not depend on the tool's types: reading the argument text,
// checking it against the schema, the invalid-arguments errors, and reading a slash command's
// words into arguments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonjson/json.h"
#include "base/errors/error.h"
#include "base/jsonschema/schema.h"

namespace ot::tooling {

// "<tool>: invalid arguments: <detail's text>", wrapping ErrInvalidArguments (the detail stays
// text only).
Error InvalidArgumentsError(std::string_view tool, const Error& detail);

// The arguments as a JSON object: blank text (white space only) is {}; text that is no JSON, or
// JSON that is not an object, is the invalid-arguments error. Members given twice keep the
// last, as one verdict and one record then see the same value.
Result<canonjson::Value::Object> ParseArguments(std::string_view tool, std::string_view text);

// The arguments checked against the tool's schema; a failure is the invalid-arguments error
// with the validator's message.
Status ValidateArguments(std::string_view tool, const jsonschema::Schema& schema,
                         const canonjson::Value::Object& arguments);

// A slash command's form: which argument names its words fill and what is set first.
struct WordForm {
  std::vector<std::string> Args;
  bool Rest = false;  // the last name takes the rest of the line
  std::map<std::string, canonjson::Value> Preset;
};

// The words (the text after the command word) as arguments: the presets, then one word per
// name converted by the type of its property in `schema` ("number", "boolean", "integer"; any
// other as text), the last name taking the rest when Rest is set. Nothing when a word does not
// convert or words are left over.
std::optional<canonjson::Value::Object> ReadWords(const WordForm& form, const jsonschema::Schema& schema,
                                                  std::string_view words);

}  // namespace ot::tooling
