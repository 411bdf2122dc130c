// What the scenario assembly and the document writer share inside the package.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/quickstart.h"

namespace ot::quickstart {

// The machine an entity plan names: `IdentName` of its name with an empty fallback, with an "X"
// in front of a name whose dataset table the dataset keeps for itself.
std::string MachineName(std::string_view entity_name);

// The entity plans machines were built from, by machine name.
using BuiltEntities = std::map<std::string, const models::QuickstartEntityPlan*>;

// The documents of the package: for at most three entities with an archetype, a document
// specification under "documents/" and its HTML template under "templates/".
std::vector<models::QuickstartFile> BuildDocs(const models::QuickstartPlan& plan, const BuiltEntities& built,
                                              std::string_view accent);

}  // namespace ot::quickstart
