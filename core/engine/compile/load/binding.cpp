#include "core/engine/compile/load/passes.h"

// Checks of the entity bindings of event and handler actions. Not built yet.

namespace ot::load {

std::optional<Error> ValidateBindings(const RawMachines& /*machines*/, const model::Config& /*cfg*/) {
  return std::nullopt;
}

}  // namespace ot::load
