#include "core/engine/runtime/experiment.h"

// The run driver: advances every partition, or serves one step request.

namespace ot::runtime {

Result<std::optional<model::StepResult>> Experiment::Run(int64_t /*turns*/, const std::optional<Request>& /*request*/) {
  return std::unexpected(Error::New("runtime.Run: the turn loop is not built yet"));
}

}  // namespace ot::runtime
