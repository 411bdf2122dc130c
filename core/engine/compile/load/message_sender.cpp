#include "core/engine/compile/load/passes.h"

// Reads of the sending entity's fields. Not built yet.

namespace ot::load {

Status LinkSenderReads(const RawMachines& /*machines*/, model::Config& /*cfg*/) { return {}; }

}  // namespace ot::load
