#include "core/engine/compile/load/passes.h"

// Resolution of reference slots and their target machines. Not built yet.

namespace ot::load {

Status LinkReferences(const RawMachines& /*machines*/, model::Config& /*cfg*/) { return {}; }

}  // namespace ot::load
