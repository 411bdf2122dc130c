// Run snapshots: at chosen turns every active entity of every machine (one table per machine)
// and the environment's cells (one table), each row stamped with the turn, handed to the run
// outputs' sink as Arrow record batches.
//
//   OT_RETURN_IF_ERROR(ConfigureSnapshots(*run, cfg.Export.Snapshots));   // once, before Run
//   ...
//   // in partition p's turn loop: the turn-0 snapshot when the first turn opens, and at every
//   // turn close
//   OT_RETURN_IF_ERROR(WriteDueSnapshots(*run, part, part.clock.turn, part.clock.lastTurn));
//
// ConfigureSnapshots runs on the run's task while no run call is in progress. During a run
// every partition writes its own machines' tables on its own task; only the environment
// partition writes the environment table, so the cells it reads change only under that same
// task. The sink takes batches of several partitions at once.
#pragma once

#include <cstdint>

#include "base/errors/status.h"
#include "core/engine/export/arrowexport/arrowexport.h"
#include "core/engine/model/export.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/telemetry/run_outputs.h"

namespace ot::runtime {

// Sets the run's snapshot settings (`run.snapshots`). Settings that ask for neither entities
// nor the environment leave snapshots off. Fails, leaving snapshots off, for entity snapshots
// on a flushing run ("entity snapshots cannot run with --flush: ..."), for environment
// snapshots on a run without an environment, and when the machines that change the environment
// are split across partitions.
Status ConfigureSnapshots(Experiment& run, const model::Snapshots& settings);

// Whether a partition at `turn` writes a snapshot: snapshots and run outputs are set, and the
// turn is the last of the run call, or the interval is 1 or less, or the turn is a multiple of
// it. Turn 0 (the snapshot a partition writes when it opens its first turn) is always due.
bool SnapshotDue(const Experiment& run, int64_t turn, bool lastTurn);

// Writes the partition's snapshot of `turn` when it is due (SnapshotDue); ok when it is not.
Status WriteDueSnapshots(Experiment& run, PartitionRuntime& part, int64_t turn, bool lastTurn);

// Writes the partition's snapshot of `turn`, due or not: each of its machines with at least one
// active entity as that machine's table, and the environment's cells when environment
// snapshots are on and this is the environment partition. Fails with "snapshot of <machine> at
// turn <t>: ..." or "snapshot of the environment at turn <t>: ..."; batches sent before the
// error stay with the sink.
Status WriteSnapshot(Experiment& run, const PartitionRuntime& part, int64_t turn);

// Streams the source's batches into the sink under `table`, in order; the sink owns each batch
// it receives. Returns the reader's creation error unchanged, or the error that stopped it
// (the batches before it stay with the sink).
Status SendBatches(telemetry::RunSink& sink, const telemetry::RunTable& table, arrowexport::TableSource source,
                   arrowexport::ReaderOptions options);

}  // namespace ot::runtime
