#include "core/engine/compile/load/passes.h"

// Rewrites probability rows written one value per row into single rows. Not built yet.

namespace ot::load {

void DesugarRawProbabilities(RawMachines& /*machines*/) {}

}  // namespace ot::load
