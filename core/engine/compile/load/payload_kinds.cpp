#include "core/engine/compile/load/passes.h"

// Inference of the value kinds of message payload keys. Not built yet.

namespace ot::load {

std::optional<Error> InferPayloadKinds(model::Config& /*cfg*/, const std::vector<EmittedCell>& /*cells*/) {
  return std::nullopt;
}

}  // namespace ot::load
