#include "core/engine/compile/load/passes.h"

// Inference of the value kinds of message payload keys. Not built yet.

namespace ot::load {

Status InferPayloadKinds(model::Config& /*cfg*/, const std::vector<EmittedCell>& /*cells*/) { return {}; }

}  // namespace ot::load
