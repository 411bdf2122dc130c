/*
 * Builds the scenario schema as one JSON tree and serialises it once per process. The root is
 * derived from authoring::RawConfig, then each entry of the definition table is made, adjusted if
 * it asks for it, and stored by name for $defs. Descriptions and root rules follow, and the
 * rewrite of nullable references comes last because it walks the whole tree. The first error stops
 * the build and is returned with the name of the definition that caused it.
 */
#include "core/engine/schema/schema.h"

#include <array>
#include <mutex>
#include <string>

#include "base/printfmt/printfmt.h"
#include "core/engine/schema/definitions.h"
#include "core/engine/schema/derive.h"
#include "core/engine/schema/hand_written.h"

namespace ot::schema {
namespace {

// The root's small valid example, as YAML and as the JSON it reads as.
constexpr std::string_view kYAMLExample =
    "type: ostrel_scenario\n"
    "name: ParcelDelivery\n"
    "state_machines:\n"
    "  Parcel:\n"
    "    init_state: Waiting\n"
    "    states:\n"
    "      Waiting:\n"
    "        events:\n"
    "          - name: dispatch\n"
    "            actions:\n"
    "              - { type: transition, state: Delivered }\n"
    "        probabilities: [[0.5, 0.5]]\n"
    "      Delivered:\n"
    "        terminal: true";

Node Example() {
  return Node{{"type", "ostrel_scenario"},
              {"name", "ParcelDelivery"},
              {"state_machines",
               {{"Parcel", {{"init_state", "Delivered"}, {"states", {{"Delivered", {{"terminal", true}}}}}}}}}};
}

// Filled from the definition table on the first call, in table order. The size is fixed here and
// must change with the table: a shorter table would leave empty names at the end, and a longer one
// would be cut at 37.
const std::array<std::string_view, 37>& DefinitionNames() {
  static const std::array<std::string_view, 37> names = [] {
    std::array<std::string_view, 37> out{};
    const auto& definitions = internal::Definitions();
    for (size_t i = 0; i < out.size() && i < definitions.size(); ++i) out[i] = definitions[i].Name;
    return out;
  }();
  return names;
}

}  // namespace

namespace internal {

Node Reference(std::string_view definition) { return Ref(definition); }

// Widens the node's type so that null is admitted too: "string" becomes ["null", "string"], and
// ["integer", "string"] becomes ["null", "integer", "string"]. A type that already admits null is
// left as it is, so a second call changes nothing.
Node Nullable(Node node) {
  auto type = node.find("type");
  if (type == node.end()) {
    // A bare reference admits null through the rewrite of NormalizeNullableRefs; an unconstrained
    // node admits it already.
    if (node.contains("$ref")) node["type"] = Node::array({"null"});
    return node;
  }
  if (type->is_string()) {
    if (*type != "null") *type = Node::array({"null", *type});
  } else if (std::find(type->begin(), type->end(), "null") == type->end()) {
    type->insert(type->begin(), "null");
  }
  return node;
}

Node ClosedObject() { return Node{{"type", "object"}, {"properties", Node::object()}, {"additionalProperties", false}}; }

// The result points into the member table, not to a copy. A missing row is an error rather than a
// null pointer, so a caller can use the pointer once the result is ok.
Result<const MemberRow*> RowOf(std::string_view record, std::string_view key) {
  for (const MemberRow& row : MemberRows()) {
    if (row.Record == record && row.Key == key) return &row;
  }
  return Fail(printfmt::Errorf("the member table has no row for %s member %q", record, key));
}

}  // namespace internal

std::span<const std::string_view> AuthoredSchemaDefinitions() { return DefinitionNames(); }

Result<Node> ConfigJSONSchema() {
  Result<Node> derived = DeriveDefinition<authoring::RawConfig>("");
  if (!derived.ok()) return Fail(printfmt::Errorf("deriving config JSON schema from authoring.RawConfig: %w", derived.error()));
  Node root = std::move(*derived);

  Node defs = Node::object();
  for (const internal::SchemaDefinition& definition : internal::Definitions()) {
    Result<Node> node = definition.Make();
    if (!node.ok()) {
      return Fail(printfmt::Errorf("deriving config JSON schema definition %s: %w", definition.Name, node.error()));
    }
    if (definition.Adjust) {
      if (Status adjusted = definition.Adjust(*node); !adjusted.ok()) {
        return Fail(printfmt::Errorf("deriving config JSON schema definition %s: %w", definition.Name, adjusted.error()));
      }
    }
    defs[std::string(definition.Name)] = std::move(*node);
  }
  // Runs after every definition is stored, so a description here replaces one set by Make or
  // Adjust. The lookup inserts missing names: a description for an unknown definition would add a
  // new entry to $defs.
  for (const internal::DefinitionDescription& d : internal::DefinitionDescriptions()) {
    defs[std::string(d.Name)]["description"] = std::string(d.Description);
  }
  root["$defs"] = std::move(defs);

  Node& type = root["properties"]["type"];
  type["const"] = "ostrel_scenario";
  type["description"] = "Optional document discriminator. If present it must identify a Ostrel scenario.";
  // A scenario needs at least one machine unless its environment has rules.
  root["anyOf"] = Node::array({Node{{"required", {"state_machines"}}},
                               Node{{"required", {"environment"}},
                                    {"properties", {{"environment", {{"required", {"rules"}}}}}}}});
  root["$schema"] = std::string(kMetaSchema);
  root["$id"] = std::string(kSchemaID);
  root["title"] = "Ostrel authored scenario";
  root["description"] =
      "The structural authoring contract consumed by the strict YAML loader. A matching document still requires "
      "compiler validation for references, probability shapes and other semantic rules.";
  root["x-yaml-example"] = std::string(kYAMLExample);
  root["examples"] = Node::array({Example()});
  // Has to follow the assignment of $defs, since the walk starts at the root. Keywords beside a
  // $ref apply together with it in this draft, so a reference left with type ["null"] would reject
  // the very objects it refers to.
  NormalizeNullableRefs(root);
  return root;
}

const Result<std::string>& ConfigJSONSchemaBytes() {
  static std::once_flag once;
  static Result<std::string> bytes;
  // A failure is kept just like a success: the build is not tried again, and later calls return
  // the stored error.
  std::call_once(once, [] {
    Result<Node> root = ConfigJSONSchema();
    bytes = root.ok() ? Result<std::string>(WriteSchema(*root)) : Result<std::string>(Fail(root.error()));
  });
  return bytes;
}

}  // namespace ot::schema
