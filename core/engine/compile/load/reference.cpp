#include "core/engine/compile/load/passes.h"

// Resolution of reference slots and their target machines. Not built yet.

namespace ot::load {

std::optional<Error> LinkReferences(const RawMachines& /*machines*/, model::Config& /*cfg*/) {
  return std::nullopt;
}

}  // namespace ot::load
