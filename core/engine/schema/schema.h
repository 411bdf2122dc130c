// The scenario JSON Schema (draft 2020-12) that models read before they write or judge scenario
// YAML: derived from the strict loader's authored types, so it names exactly the keys the
// loader decodes, then tightened where the types say too little (closed vocabularies as enums,
// numbers-or-expressions as alternatives) and written by hand for the blocks whose readers take
// several shapes (catalogs, probability matrices, references, dwells).
//
//   OT_ASSIGN_OR_RETURN(const std::string& bytes, schema::ConfigJSONSchemaBytes());
//   prompt += "```json\n" + bytes + "\n```";
//
// The schema describes structure only: a matching document still needs the compiler's checks of
// references, probability shapes and the other semantic rules.
//
// ConfigJSONSchemaBytes is computed once per process and then shared: any thread may call it.
// Failures are faults of the build (an unsupported member type, a definition that holds
// itself, an adjustment naming a member the derivation did not give).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"

namespace ot::schema {

// Where the schema says it is published ($id).
inline constexpr std::string_view kSchemaID = "https://ostrel.dev/schemas/scenario.schema.json";
inline constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

// The names under $defs, in the order they are made.
std::span<const std::string_view> AuthoredSchemaDefinitions();

// The root node of the scenario schema (a fresh tree on each call).
Result<nlohmann::ordered_json> ConfigJSONSchema();

// The schema as indented JSON (two spaces), `properties` in declared order and every other
// object's keys sorted, an empty node written `true` and {"not": {}} written `false`. Computed
// on the first call; later calls return the same bytes (or the same error).
const Result<std::string>& ConfigJSONSchemaBytes();

// Serialises a schema tree as ConfigJSONSchemaBytes does.
std::string WriteSchema(const nlohmann::ordered_json& root);

// Rewrites every {"$ref": r, "type": ["null"]} in the tree as {"anyOf": [{"$ref": r},
// {"type": "null"}]}, keeping the node's other members.
void NormalizeNullableRefs(nlohmann::ordered_json& node);

}  // namespace ot::schema
