#include "core/engine/compile/load/passes.h"

// The connectivity tables between machines, messages and fields. Not built yet.

namespace ot::load {

void BuildConnectivity(model::Config& /*cfg*/) {}

}  // namespace ot::load
