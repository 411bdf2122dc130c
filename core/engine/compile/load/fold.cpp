#include "core/engine/compile/load/passes.h"

// Folding of parameter-only dwells, conditions and actions into constants. Not built yet.

namespace ot::load {

Status FoldValues(const RawMachines& /*machines*/, model::Config& /*cfg*/, const provenance::SourceMap& /*source*/) {
  return {};
}

}  // namespace ot::load
