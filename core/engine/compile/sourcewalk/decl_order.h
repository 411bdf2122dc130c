// The declared order of a scenario: the authored key order of the tables whose output must
// follow the author.
//
//   DeclOrder order = ReadDeclOrder(root);   // root: the document's top-level node
//   order.States["Parcel"];                  // state names of machine Parcel, as written
//
// Keys are taken as written, duplicates included. Pure function; thread-safe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/yaml/node.h"

namespace ot::sourcewalk {

struct DeclOrder {
  std::vector<std::string> Taxonomy;       // keys of the root `taxonomy` mapping
  std::vector<std::string> StateMachines;  // keys of the root `state_machines` mapping
  // For each machine whose definition is a mapping with a `states` mapping: its keys. A
  // machine written twice keeps the row of its later definition.
  std::map<std::string, std::vector<std::string>> States;
  std::vector<std::string> PolicyTables;  // keys of the root `policy_tables` mapping
};

// The key texts of the mapping value of the first entry of `node` whose key text is `key`, in
// document order; empty when `node` is no mapping, has no such entry or its value is no mapping.
std::vector<std::string> MappingKeyOrder(const yaml::Node& node, std::string_view key);

// The declared order read from the top-level node. An absent table gives an empty list.
DeclOrder ReadDeclOrder(const yaml::Node& root);

}  // namespace ot::sourcewalk
