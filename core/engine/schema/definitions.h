// The 37 definitions under the scenario schema's $defs: how each node is made (derived from its
// authored type, or written by hand where a reader takes several shapes) and how it is then
// tightened. Internal to the package.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.h"

namespace ot::schema::internal {

struct SchemaDefinition {
  std::string_view Name;
  std::function<Result<nlohmann::ordered_json>()> Make;
  std::function<Status(nlohmann::ordered_json&)> Adjust;  // empty for none
};

const std::vector<SchemaDefinition>& Definitions();

// The description texts set on sixteen definitions once they are made.
struct DefinitionDescription {
  std::string_view Name;
  std::string_view Description;
};
std::span<const DefinitionDescription> DefinitionDescriptions();

// The description of the hand-written "expression" definition, from the builtin table.
std::string ExpressionDescription();

}  // namespace ot::schema::internal
