#include "core/engine/runtime/snapshots.h"

namespace ot::runtime {

// Snapshots are not written yet: every call succeeds without sending anything.
Status WriteDueSnapshots(Experiment& /*run*/, PartitionRuntime& /*part*/, int64_t /*turn*/, bool /*lastTurn*/) {
  return {};
}

}  // namespace ot::runtime
