#include "core/engine/compile/load/passes.h"

// Policy tables: compiling the scenario's tables and binding the states that use them. Not built yet.

namespace ot::load {

Status ConvertPolicyTables(const std::map<std::string, authoring::RawPolicyTable>& /*tables*/,
                           std::span<const std::string> /*declared*/, model::Config& /*cfg*/,
                           issue::Warnings& /*warnings*/) {
  return {};
}

Status LinkPolicyTables(const RawMachines& /*machines*/, model::Config& /*cfg*/) { return {}; }

}  // namespace ot::load
