// JSON Schema (draft 2020-12) documents of the subset that records derive: a tree of nodes, its
// JSON text and validation of a JSON value against it.
//
//   jsonschema::Schema s = *jsonschema::Derive<SearchArgs>();    // derive.h
//   std::string text = jsonschema::ToJSON(s);
//   // {"type":"object","properties":{"query":{"type":"string"}},"required":["query"],
//   //  "additionalProperties":false}
//   ot::Status ok = jsonschema::Validate(s, *jsonrecord::Parse(R"({"query":"x"})"));
//
// The subset: `type` (one name or several), `description`, `enum` of texts, integer `minimum`
// and `maximum`, `items`, `minItems`, `maxItems`, `properties` (in their declared order),
// `required` and `additionalProperties` (false, or a schema). A node with none of them admits
// anything. A Schema is a plain value: copies share immutable subtrees, so any number of
// threads may read or validate against one at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/canonjson/json.h"
#include "base/errors/error.h"

namespace ot::jsonschema {

struct Property;

struct Schema {
  // The JSON types admitted ("null", "boolean", "integer", "number", "string", "array",
  // "object"); empty admits every type. One name is written as a text, several as a list.
  std::vector<std::string> Types;
  std::optional<std::string> Description;
  // The texts admitted; empty admits any value.
  std::vector<std::string> Enum;
  std::optional<int64_t> Minimum;
  std::optional<int64_t> Maximum;
  // The schema of every element of an array; absent admits any element.
  std::shared_ptr<const Schema> Items;
  std::optional<int64_t> MinItems;
  std::optional<int64_t> MaxItems;
  // A record's object: its properties (written even when empty), `required`, and no other
  // members admitted.
  bool Closed = false;
  std::vector<Property> Properties;
  std::vector<std::string> Required;
  // A map's object: the schema of every member's value (written as additionalProperties).
  std::shared_ptr<const Schema> Values;
};

struct Property {
  std::string Name;
  Schema Value;
};

// The compact JSON text of the schema, members in the order of the list above.
std::string ToJSON(const Schema& schema);

// Checks `value` against the schema; the first failure, in the order of the value's members
// and elements, is "validating <place>: <keyword>: <detail>", the place a JSON pointer into
// the value ("root" for the value itself). Integer-typed places admit floats with no fraction
// (1.0), as the draft says.
Status Validate(const Schema& schema, const canonjson::Value& value);

}  // namespace ot::jsonschema
