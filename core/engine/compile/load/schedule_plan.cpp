#include "core/engine/compile/load/passes.h"

// The schedule planner's final pass over a complete config. Not built yet.

namespace ot::load {

std::optional<Error> FinalizeSchedule(model::Config& /*cfg*/) { return std::nullopt; }

}  // namespace ot::load
