// The flush pass of a flushing run: at every turn close a partition writes each full segment
// whose rows have all become passive to the run outputs, as rows of its machine's retired
// table, and drops the segments the outputs report as written, so a long run keeps only live
// segments in memory.
//
//   // at the close of partition p's turn, after its snapshot:
//   if (run.Flushing()) OT_RETURN_IF_ERROR(FlushPass(run, part));
//
// A segment goes live -> frozen (written to the sink, still in memory, its entities out of the
// run) -> dropped (its storage released). The sink writes asynchronously: a segment frozen at
// turn t is dropped at the first turn close at which the sink's Written count for the table
// covers its rows. Each partition retires only its own machines' segments, on its own task.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/store/archetype.h"
#include "core/engine/telemetry/run_outputs.h"

namespace ot::runtime {

// The flush pass over the partition's machines, in order: retires every segment that is full
// (the active count reaches its end) and wholly passive, sending its rows with the partition's
// turn in the column "retired_turn" (system fields as the run outputs say), then drops the
// retired segments the sink reports written. Requires the run outputs; a flat store retires
// nothing.
//
// Fails with "flush pass (machine M, segment S, rows [lo,hi)): ..." when a segment cannot be
// sent (that segment stays live; segments retired before it stay frozen and listed), and with
// RetiredWriteError when the sink cannot report what it wrote (every waiting segment stays in
// memory).
Status FlushPass(Experiment& run, PartitionRuntime& part);

// Drops the segments at the front of `waiting` (oldest first) whose rows the sink reports as
// written for `table`, and removes them from the list. A failing Written changes nothing and
// returns its error.
Status DropWritten(telemetry::RunSink& sink, const telemetry::RunTable& table, store::Archetype& arch,
                   std::vector<retiredSegment>& waiting);

// "flush pass (machine M): the run's outputs failed to write its retired rows, N retired
// segments kept in memory: <err>", wrapping `err`.
Error RetiredWriteError(std::string_view machine, size_t waiting, const Error& err);

}  // namespace ot::runtime
