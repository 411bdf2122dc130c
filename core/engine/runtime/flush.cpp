#include "core/engine/runtime/flush.h"

namespace ot::runtime {

// Segments are not retired yet: the pass succeeds without retiring anything.
Status FlushPass(Experiment& /*run*/, PartitionRuntime& /*part*/) { return {}; }

}  // namespace ot::runtime
