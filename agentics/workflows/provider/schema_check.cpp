/*
 * Checks a reply schema against the rules of OpenAI's strict mode and wraps a passing one,
 * unchanged, in the output format object. OpenAITextFormat parses the text and tests the root,
 * then StrictSchema walks down depth first, testing a level's own keywords before the children
 * that Subschemas lists. The first violation ends the walk and is handed up as it is, so an error
 * names one place, such as "#/properties/a/items".
 */
#include "agentics/workflows/provider/schema_check.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "base/printfmt/printfmt.h"

namespace ot::provider::schema_internal {

namespace {

// The order decides which keyword is reported when a schema holds several. They are looked up as
// keys of a schema itself, so a property that happens to be called "not" passes.
constexpr std::array<std::string_view, 10> kUnsupported = {
    "allOf", "oneOf", "not", "if", "then", "else", "patternProperties", "dependentRequired", "dependentSchemas",
    "unevaluatedProperties"};

// The first property name, in byte order, that `required` does not list.
std::string Unrequired(const Json& required, const Json& properties) {
  std::vector<std::string> names;
  for (const auto& [name, value] : properties.items()) names.push_back(name);
  // Makes the reported name independent of the order in which the JSON object iterates.
  std::ranges::sort(names);
  for (const std::string& name : names) {
    bool listed = false;
    // A `required` that is absent or not an array lists nothing, so the first property is
    // reported.
    if (required.is_array()) {
      for (const Json& entry : required) listed = listed || (entry.is_string() && entry.get<std::string>() == name);
    }
    if (!listed) return name;
  }
  return {};
}

// Every sub-schema strict mode constrains too, by path (so in ascending path order).
std::map<std::string, const Json*> Subschemas(const Json& schema, const std::string& path) {
  // The pointers lead into `schema`, which must outlive the map unchanged. Paths sort as text, so
  // "#/anyOf/10" is visited before "#/anyOf/2". Children that are not objects, such as a bare
  // true, are left out.
  std::map<std::string, const Json*> out;
  if (auto properties = schema.find("properties"); properties != schema.end() && properties->is_object()) {
    for (const auto& [name, value] : properties->items()) {
      if (value.is_object()) out[path + "/properties/" + EscapePointer(name)] = &value;
    }
  }
  if (auto items = schema.find("items"); items != schema.end() && items->is_object()) out[path + "/items"] = &*items;
  if (auto any = schema.find("anyOf"); any != schema.end() && any->is_array()) {
    for (size_t i = 0; i < any->size(); ++i) {
      if ((*any)[i].is_object()) out[path + "/anyOf/" + std::to_string(i)] = &(*any)[i];
    }
  }
  for (std::string_view keyword : {"$defs", "definitions"}) {
    auto defs = schema.find(keyword);
    if (defs == schema.end() || !defs->is_object()) continue;
    for (const auto& [name, value] : defs->items()) {
      if (value.is_object()) out[path + "/" + std::string(keyword) + "/" + EscapePointer(name)] = &value;
    }
  }
  return out;
}

std::optional<Error> StrictSchema(const Json& schema, const std::string& path, int depth) {
  // The root has depth 0, so depths 0 to 64 are walked and 65 is refused. Testing this first
  // bounds the recursion.
  if (depth > kMaxSchemaDepth) return printfmt::Errorf("%s: schema nested more than %d deep", path, kMaxSchemaDepth);
  for (std::string_view keyword : kUnsupported) {
    if (schema.contains(keyword)) return printfmt::Errorf("%s: openai's strict mode does not support %q", path, keyword);
  }
  const auto type = schema.find("type");
  const auto properties = schema.find("properties");
  const bool has_properties = properties != schema.end() && properties->is_object();
  // Having properties is enough to count as an object, so a type list such as ["object","null"]
  // with properties is held to the same rules.
  if ((type != schema.end() && *type == "object") || has_properties) {
    const auto additional = schema.find("additionalProperties");
    // Only a literal false passes; a missing member, true or a schema is refused.
    if (additional == schema.end() || *additional != false) {
      return printfmt::Errorf("%s: openai's strict mode needs additionalProperties false", path);
    }
    // Stands in when there are no properties, so the end iterator is not dereferenced; an object
    // without properties then has nothing missing.
    const Json none = Json::object();
    const std::string missing =
        Unrequired(schema.contains("required") ? schema.at("required") : Json(), has_properties ? *properties : none);
    if (!missing.empty()) {
      return printfmt::Errorf("%s: openai's strict mode needs every property required; %q is not", path, missing);
    }
  }
  for (const auto& [sub_path, sub] : Subschemas(schema, path)) {
    if (auto violation = StrictSchema(*sub, sub_path, depth + 1)) return violation;
  }
  return std::nullopt;
}

}  // namespace

// Works in one pass over the input, so the "~" it writes is not escaped again: "a/~" becomes
// "a~1~0".
std::string EscapePointer(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

ot::Result<Json> OpenAITextFormat(std::string_view schema) {
  ot::Result<Json> root = adapter_internal::ParseObject(schema);
  if (!root.ok()) return Fail(printfmt::Errorf("provider: output schema: %w", root.error()));
  // Tested apart from the walk, because StrictSchema would accept a root of another type, such as
  // a string.
  if (auto type = root->find("type"); type == root->end() || *type != "object") {
    return Fail(Error::New("provider: output schema: openai's strict mode needs an object at the root"));
  }
  if (auto violation = StrictSchema(*root, "#", 0)) {
    return Fail(printfmt::Errorf("provider: output schema: %w", *violation));
  }
  return Json{{"type", "json_schema"}, {"name", "response"}, {"strict", true}, {"schema", *root}};
}

}  // namespace ot::provider::schema_internal
