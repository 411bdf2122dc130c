// The flush pass of a flushing run: segments whose rows are all passive are written to the
// run outputs as the machine's retired rows and dropped from memory once written.
//
//   OT_RETURN_IF_ERROR(FlushPass(run, part));   // at every turn close of a flushing run
//
// Called by the partition's own task; it retires only that partition's machines' segments.
#pragma once

#include "base/errors/status.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::runtime {

Status FlushPass(Experiment& run, PartitionRuntime& part);

}  // namespace ot::runtime
