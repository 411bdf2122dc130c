/*
 * Turns a tool call's argument text, or the words after a slash command, into a JSON object, and
 * checks such an object against a schema. ParseArguments and ValidateArguments report failures
 * through InvalidArgumentsError, so both give one error shape. ReadWords takes the other way in:
 * it cuts words, looks up each name's type with TypeOf and converts with Convert, answering
 * nothing instead of an error. It does not validate its result. No state is kept between calls.
 */
#include "agentics/tooling/arguments.h"

#include <charconv>
#include <cmath>

#include "agentics/tooling/slugs.h"
#include "base/jsonrecord/parse.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"

namespace ot::tooling {
namespace {

bool Blank(std::string_view text) { return text::TrimSpace(text).empty(); }

// The single JSON type of a property, or empty text for no property or a union of types.
std::string_view TypeOf(const jsonschema::Schema& schema, std::string_view name) {
  for (const jsonschema::Property& property : schema.Properties) {
    // A property listing two types does not match here, so the search ends in empty text and
    // Convert keeps the word as a string.
    if (property.Name == name && property.Value.Types.size() == 1) return property.Value.Types.front();
  }
  return "";
}

// A word as a value of the type; from_chars reads the whole word in the C locale whatever
// LC_NUMERIC says, and reports overflow rather than saturating.
std::optional<canonjson::Value> Convert(std::string_view word, std::string_view type) {
  if (type == "integer") {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars stops at the first character that does not fit without reporting an error, so the
    // end must be checked too: "12x" reads 12 and stops at x. A leading plus, as in "+5", is
    // refused.
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return canonjson::Value{value};
  }
  if (type == "number") {
    double value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return canonjson::Value{value};  // NaN and Inf read, and are refused when written
  }
  if (type == "boolean") {
    for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
      if (word == yes) return canonjson::Value{true};
    }
    for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
      if (word == no) return canonjson::Value{false};
    }
    return std::nullopt;
  }
  // Reached for "string", for every type not handled above and for the empty text from TypeOf, so
  // such a word cannot fail to convert.
  return canonjson::Value{std::string(word)};
}

}  // namespace

Error InvalidArgumentsError(std::string_view tool, const Error& detail) {
  return printfmt::Errorf("%s: %w: %s", tool, Error::From(ErrInvalidArguments), detail.message());
}

Result<canonjson::Value::Object> ParseArguments(std::string_view tool, std::string_view text) {
  if (Blank(text)) return canonjson::Value::Object{};
  Result<canonjson::Value> parsed = jsonrecord::Parse(text);
  if (!parsed.ok()) return Fail(InvalidArgumentsError(tool, parsed.error()));
  auto* object = std::get_if<canonjson::Value::Object>(&parsed->V);
  if (object == nullptr) {
    return Fail(InvalidArgumentsError(tool, Error::New(printfmt::Sprintf("the arguments are a JSON %s, want an object",
                                                                         jsonrecord::KindName(*parsed)))));
  }
  return std::move(*object);
}

Status ValidateArguments(std::string_view tool, const jsonschema::Schema& schema,
                         const canonjson::Value::Object& arguments) {
  Status valid = jsonschema::Validate(schema, canonjson::Value{arguments});
  if (!valid.ok()) return InvalidArgumentsError(tool, valid.error());
  return {};
}

std::optional<canonjson::Value::Object> ReadWords(const WordForm& form, const jsonschema::Schema& schema,
                                                  std::string_view words) {
  // Presets go in first, so a word given for the same name replaces the preset.
  canonjson::Value::Object arguments(form.Preset.begin(), form.Preset.end());
  std::string_view left = text::TrimUnicodeSpace(words);
  // Running out of words is no failure: the names left over keep their preset or stay unset.
  for (size_t i = 0; i < form.Args.size() && !left.empty(); ++i) {
    std::string_view word = left;
    // The last name takes the text uncut, inner spaces included. With Args a and b and Rest set,
    // "x y z" gives a "x" and b "y z". The text still passes through Convert, so an integer
    // property refuses "1 2".
    if (form.Rest && i + 1 == form.Args.size()) {
      left = {};
    } else {
      auto [first, rest] = text::CutAtSpace(left);
      word = first;
      left = text::TrimUnicodeSpace(rest);
    }
    std::optional<canonjson::Value> value = Convert(word, TypeOf(schema, form.Args[i]));
    if (!value) return std::nullopt;
    arguments[form.Args[i]] = std::move(*value);
  }
  if (!left.empty()) return std::nullopt;
  return arguments;
}

}  // namespace ot::tooling
