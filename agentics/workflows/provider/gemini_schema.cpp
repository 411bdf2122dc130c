/*
 * Turns the text of a JSON Schema into the form the Gemini request carries, or fails with the path
 * of the keyword it cannot carry over. GeminiSchema parses the text and hands the root to Node,
 * which walks a schema's members by sorted name; Value treats one keyword's value and comes back
 * to Node through Subschema for every nested schema. Path and depth travel down as arguments, so
 * nothing is shared between conversions, and the first failure ends the whole one.
 */
#include <algorithm>
#include <array>

#include "agentics/workflows/provider/schema_check.h"
#include "base/printfmt/printfmt.h"

namespace ot::provider::schema_internal {

namespace {

// The array size must equal the number of names: a spare slot would hold an empty name, and a
// member called "" would then pass as a keyword.
constexpr std::array<std::string_view, 20> kKeywords = {
    "$id",      "$defs",   "$ref",     "$anchor",  "type",        "format", "title",
    "description", "enum", "items",    "prefixItems", "minItems", "maxItems", "minimum",
    "maximum",  "anyOf",   "properties", "additionalProperties", "required", "propertyOrdering"};
// Dropped together with their values, whatever those hold.
constexpr std::array<std::string_view, 7> kAnnotations = {"$schema", "$comment", "examples", "default",
                                                          "deprecated", "readOnly", "writeOnly"};

bool In(std::span<const std::string_view> list, std::string_view name) { return std::ranges::find(list, name) != list.end(); }
bool EnumValue(const Json& value) { return value.is_string() || value.is_number(); }

ot::Result<Json> Node(const Json& schema, const std::string& path, int depth);

// The only place where depth grows, so it counts nested schemas and not the objects or arrays
// between them. A boolean schema fails here.
ot::Result<Json> Subschema(const Json& value, const std::string& at, int depth) {
  if (!value.is_object()) return Fail(printfmt::Errorf("%s: want a schema object", at));
  return Node(value, at, depth + 1);
}

ot::Result<Json> Value(std::string_view keyword, const Json& value, const std::string& at, int depth) {
  if (keyword == "enum") {
    if (!value.is_array()) return Fail(printfmt::Errorf("%s: want an array", at));
    for (const Json& entry : value) {
      if (!EnumValue(entry)) return Fail(printfmt::Errorf("%s: gemini supports only string and number enum values", at));
    }
    return value;
  }
  if (keyword == "properties" || keyword == "$defs") {
    if (!value.is_object()) return Fail(printfmt::Errorf("%s: want an object of schemas", at));
    Json out = Json::object();
    for (const auto& [name, member] : value.items()) {
      // Names under properties are the schema writer's own, so one called "pattern" is not taken
      // for a keyword; escaping keeps a slash in a name from reading as a path step, as in "a~1b"
      // for "a/b".
      OT_ASSIGN_OR_RETURN(Json converted, Subschema(member, at + "/" + EscapePointer(name), depth));
      out[name] = std::move(converted);
    }
    return out;
  }
  if (keyword == "anyOf" || keyword == "prefixItems") {
    if (!value.is_array()) return Fail(printfmt::Errorf("%s: want an array of schemas", at));
    Json out = Json::array();
    for (size_t i = 0; i < value.size(); ++i) {
      OT_ASSIGN_OR_RETURN(Json converted, Subschema(value[i], at + "/" + std::to_string(i), depth));
      out.push_back(std::move(converted));
    }
    return out;
  }
  if (keyword == "items") return Subschema(value, at, depth);
  if (keyword == "additionalProperties") {
    // The one keyword for which a boolean may stand in place of a schema.
    if (value.is_boolean()) return value;
    return Subschema(value, at, depth);
  }
  return value;
}

ot::Result<Json> Node(const Json& schema, const std::string& path, int depth) {
  // The root has depth 0, so a schema at kMaxSchemaDepth still converts and the next level down
  // fails. This also bounds the recursion.
  if (depth > kMaxSchemaDepth) return Fail(printfmt::Errorf("%s: schema nested more than %d deep", path, kMaxSchemaDepth));
  std::vector<std::string> names;
  for (const auto& [name, value] : schema.items()) names.push_back(name);
  // Sorted order settles which failure is reported: with both "pattern" and "anyOf" wrong, "anyOf"
  // is named, wherever it stands in the text.
  std::ranges::sort(names);
  Json out = Json::object();
  for (const std::string& name : names) {
    const Json& value = schema.at(name);
    const std::string at = path + "/" + name;
    if (In(kAnnotations, name)) continue;
    if (name == "const") {
      // Both keywords end up in out["enum"], so one would overwrite the other.
      if (schema.contains("enum")) return Fail(printfmt::Errorf("%s: const alongside enum is not supported by gemini", at));
      if (!EnumValue(value)) return Fail(printfmt::Errorf("%s: gemini supports const only as a string or number", at));
      // A const is an enum of one value: {"const":"x"} becomes {"enum":["x"]}.
      out["enum"] = Json::array({value});
      continue;
    }
    if (!In(kKeywords, name)) {
      return Fail(printfmt::Errorf("%s: the JSON Schema keyword %q is not supported by gemini", at, name));
    }
    OT_ASSIGN_OR_RETURN(Json converted, Value(name, value, at, depth));
    out[name] = std::move(converted);
  }
  return out;
}

}  // namespace

ot::Result<Json> GeminiSchema(std::string_view schema) {
  OT_ASSIGN_OR_RETURN(Json root, adapter_internal::ParseObject(schema));
  return Node(root, "#", 0);
}

}  // namespace ot::provider::schema_internal
