#include "core/engine/compile/load/passes.h"

// Reads of the sending entity's fields. Not built yet.

namespace ot::load {

std::optional<Error> LinkSenderReads(const RawMachines& /*machines*/, model::Config& /*cfg*/) {
  return std::nullopt;
}

}  // namespace ot::load
