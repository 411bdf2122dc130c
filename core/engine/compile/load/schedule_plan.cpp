#include "core/engine/compile/load/passes.h"

// The schedule planner's final pass over a complete config. Not built yet.

namespace ot::load {

Status FinalizeSchedule(model::Config& /*cfg*/) { return {}; }

}  // namespace ot::load
