/*
 * Collects parameter declarations in authored order, skipping those that do not decode.
 */
#include "core/engine/model/authoring/parameters.h"

#include <utility>

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "base/yaml/type_errors.h"

namespace ot::authoring {

Status ReadParameters(const yaml::Node& node, RawParameters& out) {
  if (node.kind != yaml::Kind::kMapping) {
    return std::unexpected(yaml::TypeError(node, "parameters must be a mapping of parameter name to declaration"));
  }
  // Built apart, so `out` keeps its old value when an aborted decode returns early.
  RawParameters table;
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    const yaml::Node& key = yaml::Resolve(*node.content[i]);
    if (key.kind != yaml::Kind::kScalar) continue;  // a declaration needs a name
    RawParameter declaration;
    if (Status r = yaml::Decode(*node.content[i + 1], declaration); !r.ok()) {
      if (yaml::AsTypeErrors(r.error()) == nullptr) return r;  // the decode was aborted
      continue;
    }
    const std::string name(key.value);
    // Runs only after a successful decode: a failed repeat leaves the earlier declaration in
    // place, while a good one replaces the value but keeps the first position.
    if (!table.ByName.contains(name)) table.Order.push_back(name);
    table.ByName.insert_or_assign(name, std::move(declaration));
  }
  out = std::move(table);
  return {};
}

}  // namespace ot::authoring
