/*
 * Checks and stores a run's snapshot settings, then decides turn by turn whether a partition
 * exports its state, and streams that state to the sink. Settings are accepted before the run, so
 * the turn loop only tests whether a snapshot is due and writes it. Machine tables are split by
 * which partition holds the machine, while the environment goes out from a single owner.
 */
#include "core/engine/runtime/logs/snapshots.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/engine/runtime/space/world.h"

// Run snapshots: the settings, the tables a partition writes, and the streaming of a table's
// batches into the run's sink. The environment table is written by the run's environment
// partition (EnvironmentPartition), the one partition that changes the environment.

namespace ot::runtime {

Status ConfigureSnapshots(Experiment& run, const model::Snapshots& settings) {
  // Cleared first so that each early return below, refusal or not, leaves snapshots off and no
  // earlier setting survives.
  run.snapshots.reset();
  if (!settings.Entities && !settings.Environment) return {};
  if (settings.Entities && run.flushing) {
    return Error::New("entity snapshots cannot run with --flush: a flushed entity is no longer in memory to snapshot");
  }
  if (settings.Environment) {
    if (run.grid == nullptr) return Error::New("environment snapshots need an environment: the scenario declares none");
    // Only success matters here; the owner is looked up again when a snapshot is written.
    Result<int64_t> owner = EnvironmentPartition(run);
    if (!owner.ok()) return owner.error();
  }
  run.snapshots = settings;
  return {};
}

bool SnapshotDue(const Experiment& run, int64_t turn, bool lastTurn) {
  if (!run.snapshots.has_value() || !run.outputs.has_value() || run.outputs->Sink == nullptr) return false;
  const int64_t every = run.snapshots->Every;
  // The test for every <= 1 comes before the remainder, so an interval of 0 never divides by zero.
  // With 5, turn 10 is due (10 % 5 is 0) and turn 12 only if it is the last.
  return lastTurn || every <= 1 || turn % every == 0;
}

Status WriteDueSnapshots(Experiment& run, PartitionRuntime& part, int64_t turn, bool lastTurn) {
  if (!SnapshotDue(run, turn, lastTurn)) return {};
  return WriteSnapshot(run, part, turn);
}

Status WriteSnapshot(Experiment& run, const PartitionRuntime& part, int64_t turn) {
  if (!run.snapshots.has_value() || !run.outputs.has_value() || run.outputs->Sink == nullptr) return {};
  const model::Snapshots& opts = *run.snapshots;
  const model::Config& cfg = *run.Config;
  telemetry::RunSink& sink = *run.outputs->Sink;

  if (opts.Entities) {
    for (model::MachineIdx m : part.machines) {
      const store::Archetype* arch = run.Store->Archetype(m);
      // A machine without active entities sends no batch at all, not an empty one.
      if (arch == nullptr || arch->ActiveCount == 0) continue;
      Status sent = SendBatches(sink, telemetry::MachineSnapshot{.Machine = m},
                                arrowexport::MachineRows{.Arch = arch, .Rows = arrowexport::AllActive{}},
                                {.Config = &cfg, .IncludeSystem = opts.IncludeSystem, .Turn = turn});
      if (!sent.ok()) {
        return printfmt::Errorf("snapshot of %s at turn %d: %w", cfg.StateMachines[static_cast<size_t>(m)].Name, turn,
                             sent.error());
      }
    }
  }

  if (opts.Environment && run.grid != nullptr) {
    Result<int64_t> owner = EnvironmentPartition(run);
    if (!owner.ok()) return printfmt::Errorf("snapshot of the environment at turn %d: %w", turn, owner.error());
    // Every partition gets this far, so without this check the cells would be written once per
    // partition.
    if (*owner != part.id) return {};
    Status sent =
        SendBatches(sink, telemetry::EnvironmentSnapshot{},
                    arrowexport::EnvironmentCells{.Cells = arrowexport::SourceOf(run.grid->Cells(cfg.StateMachines))},
                    {.Turn = turn});
    if (!sent.ok()) return printfmt::Errorf("snapshot of the environment at turn %d: %w", turn, sent.error());
  }
  return {};
}

Status SendBatches(telemetry::RunSink& sink, const telemetry::RunTable& table, arrowexport::TableSource source,
                   arrowexport::ReaderOptions options) {
  OT_ASSIGN_OR_RETURN(std::unique_ptr<arrowexport::RecordReader> reader,
                      arrowexport::Reader(std::move(source), std::move(options)));
  while (reader->Next()) sink.Append(table, reader->RecordBatch());
  // Next() returns false at the end of the rows and on an error alike; Err() tells the two apart.
  return reader->Err();
}

}  // namespace ot::runtime
