/*
 * Reads the authored key order straight from the parsed YAML nodes. A mapping's content alternates
 * key and value, so the loops step by two and stop before an unpaired last node. The two flat
 * tables go through MappingKeyOrder, while the machine table is walked in place because each
 * machine's value is needed to reach its states.
 */
#include "core/engine/compile/sourcewalk/decl_order.h"

namespace ot::sourcewalk {
namespace {

// The value of the first entry of mapping `node` whose key text is `key`; null when none.
const yaml::Node* FirstValue(const yaml::Node& node, std::string_view key) {
  if (node.kind != yaml::Kind::kMapping) return nullptr;
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    if (node.content[i]->value == key) return node.content[i + 1];
  }
  return nullptr;
}

std::vector<std::string> Keys(const yaml::Node& mapping) {
  std::vector<std::string> keys;
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) keys.emplace_back(mapping.content[i]->value);
  return keys;
}

}  // namespace

std::vector<std::string> MappingKeyOrder(const yaml::Node& node, std::string_view key) {
  const yaml::Node* value = FirstValue(node, key);
  if (value == nullptr || value->kind != yaml::Kind::kMapping) return {};
  return Keys(*value);
}

DeclOrder ReadDeclOrder(const yaml::Node& root) {
  DeclOrder order;
  order.Taxonomy = MappingKeyOrder(root, "taxonomy");
  order.PolicyTables = MappingKeyOrder(root, "policy_tables");
  const yaml::Node* machines = FirstValue(root, "state_machines");
  if (machines == nullptr || machines->kind != yaml::Kind::kMapping) return order;
  for (size_t i = 0; i + 1 < machines->content.size(); i += 2) {
    const yaml::Node& key = *machines->content[i];
    const yaml::Node& value = *machines->content[i + 1];
    // Recorded before the value is checked, so a machine whose definition is no mapping still
    // appears in StateMachines but gets no entry in States.
    order.StateMachines.emplace_back(key.value);
    if (value.kind != yaml::Kind::kMapping) continue;
    const yaml::Node* states = FirstValue(value, "states");
    // An empty states mapping still creates an entry with an empty list, which differs from a
    // machine with no entry at all.
    if (states != nullptr && states->kind == yaml::Kind::kMapping) order.States[std::string(key.value)] = Keys(*states);
  }
  return order;
}

}  // namespace ot::sourcewalk
