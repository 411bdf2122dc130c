#include "core/engine/compile/load/passes.h"

// Checks of the entity bindings of event and handler actions. Not built yet.

namespace ot::load {

Status ValidateBindings(const RawMachines& /*machines*/, const model::Config& /*cfg*/) { return {}; }

}  // namespace ot::load
