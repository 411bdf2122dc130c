#include "core/engine/compile/load/passes.h"

// Parameter names that the expression language reserves. Not built yet.

namespace ot::load {

std::optional<Error> CheckReservedParameterName(const model::Parameter& /*parameter*/) { return std::nullopt; }

}  // namespace ot::load
