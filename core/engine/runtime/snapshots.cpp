/*
 * ConfigureSnapshots checks the settings and keeps them in run.snapshots, which the later calls
 * read; while it is unset, no turn is due and nothing is written. At a turn, WriteDueSnapshots
 * asks SnapshotDue and then has WriteSnapshot build a source per table, which SendBatches reads
 * batch by batch into the sink. A partition writes the tables of its own machines, and the
 * environment table only when environmentPartition names it, so that table has one writer per
 * turn.
 */
#include "core/engine/runtime/snapshots.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/gofmt/gofmt.h"
#include "core/engine/runtime/space/world.h"

// Run snapshots: the settings, the partition that writes the environment table, and the
// streaming of a table's batches into the run's sink.

namespace ot::runtime {
namespace {

// Whether the partition changes the environment: it writes a layer, or one of its machines
// has a field the world tracks as occupancy.
bool changesEnvironment(const model::Config& cfg, const PartitionRuntime& part) {
  if (!part.layers.empty()) return true;
  for (model::MachineIdx m : part.machines) {
    if (space::FirstTrackedField(cfg.StateMachines[static_cast<size_t>(m)]).has_value()) return true;
  }
  return false;
}

// The partition that writes the environment table: the one partition that changes the
// environment; when none does, the partition of the config's first environment use, else 0.
// Two partitions that change it step independently, so no turn of theirs shows one world.
Result<int64_t> environmentPartition(const Experiment& run) {
  const model::Config& cfg = *run.Config;
  const PartitionRuntime* owner = nullptr;
  for (const auto& part : run.partitions) {
    if (!changesEnvironment(cfg, *part)) continue;
    if (owner != nullptr) {
      // A second changing partition ends the search at once, so the message names the first two
      // found, in partition order.
      return std::unexpected(gofmt::Errorf(
          "environment snapshots need the machines that change the environment in one partition, but partitions "
          "%d (%s) and %d (%s) both do and step independently",
          owner->id, PartitionMachineNames(cfg, *owner), part->id, PartitionMachineNames(cfg, *part)));
    }
    owner = part.get();
  }
  if (owner != nullptr) return owner->id;
  const std::vector<model::EnvironmentUse>& uses = cfg.Connectivity.EnvironmentUses;
  if (!uses.empty()) {
    // Only the first environment use counts: if the uses name machines 3 and then 1, the partition
    // holding machine 3 is chosen, wherever machine 1 runs.
    for (const auto& part : run.partitions) {
      for (model::MachineIdx m : part->machines) {
        if (m == uses.front().Machine) return part->id;
      }
    }
  }
  return 0;
}

}  // namespace

Status ConfigureSnapshots(Experiment& run, const model::Snapshots& settings) {
  // Cleared before the checks, so a refused or all-off request leaves snapshots disabled instead
  // of keeping earlier settings in force.
  run.snapshots.reset();
  if (!settings.Entities && !settings.Environment) return {};
  if (settings.Entities && run.flushing) {
    return Error::New("entity snapshots cannot run with --flush: a flushed entity is no longer in memory to snapshot");
  }
  if (settings.Environment) {
    if (run.grid == nullptr) return Error::New("environment snapshots need an environment: the scenario declares none");
    // Called here only for its error: two partitions that both change the environment are reported
    // at configuration, before any turn is written. The id is dropped, and WriteSnapshot works it
    // out again.
    Result<int64_t> owner = environmentPartition(run);
    if (!owner.ok()) return owner.error();
  }
  run.snapshots = settings;
  return {};
}

bool SnapshotDue(const Experiment& run, int64_t turn, bool lastTurn) {
  if (!run.snapshots.has_value() || !run.outputs.has_value() || run.outputs->Sink == nullptr) return false;
  const int64_t every = run.snapshots->Every;
  // The test for an interval of 1 or less comes before the remainder, so an interval of 0 never
  // divides by zero. With an interval of 5, turns 0, 5 and 10 are due, and turn 12 only when it is
  // the last.
  return lastTurn || every <= 1 || turn % every == 0;
}

Status WriteDueSnapshots(Experiment& run, PartitionRuntime& part, int64_t turn, bool lastTurn) {
  if (!SnapshotDue(run, turn, lastTurn)) return {};
  return WriteSnapshot(run, part, turn);
}

Status WriteSnapshot(Experiment& run, const PartitionRuntime& part, int64_t turn) {
  // The same presence checks as in SnapshotDue, needed because the lines below dereference all
  // three and this function can be called without it. The interval is not looked at here.
  if (!run.snapshots.has_value() || !run.outputs.has_value() || run.outputs->Sink == nullptr) return {};
  const model::Snapshots& opts = *run.snapshots;
  const model::Config& cfg = *run.Config;
  telemetry::RunSink& sink = *run.outputs->Sink;

  if (opts.Entities) {
    for (model::MachineIdx m : part.machines) {
      const store::Archetype* arch = run.Store->Archetype(m);
      // A machine with no active entity sends no batch, so its table has no rows for this turn.
      if (arch == nullptr || arch->ActiveCount == 0) continue;
      Status sent = SendBatches(sink, telemetry::MachineSnapshot{.Machine = m},
                                arrowexport::MachineRows{.Arch = arch, .Rows = arrowexport::AllActive{}},
                                {.Config = &cfg, .IncludeSystem = opts.IncludeSystem, .Turn = turn});
      // The first failure ends the snapshot: later machines and the environment are not written,
      // while batches already appended stay in the sink.
      if (!sent.ok()) {
        return gofmt::Errorf("snapshot of %s at turn %d: %w", cfg.StateMachines[static_cast<size_t>(m)].Name, turn,
                             sent.error());
      }
    }
  }

  if (opts.Environment && run.grid != nullptr) {
    Result<int64_t> owner = environmentPartition(run);
    if (!owner.ok()) return gofmt::Errorf("snapshot of the environment at turn %d: %w", turn, owner.error());
    // Partitions other than the owner are done here, and that counts as success.
    if (*owner != part.id) return {};
    Status sent =
        SendBatches(sink, telemetry::EnvironmentSnapshot{},
                    arrowexport::EnvironmentCells{.Cells = arrowexport::SourceOf(run.grid->Cells(cfg.StateMachines))},
                    {.Turn = turn});
    if (!sent.ok()) return gofmt::Errorf("snapshot of the environment at turn %d: %w", turn, sent.error());
  }
  return {};
}

Status SendBatches(telemetry::RunSink& sink, const telemetry::RunTable& table, arrowexport::TableSource source,
                   arrowexport::ReaderOptions options) {
  OT_ASSIGN_OR_RETURN(std::unique_ptr<arrowexport::RecordReader> reader,
                      arrowexport::Reader(std::move(source), std::move(options)));
  while (reader->Next()) sink.Append(table, reader->RecordBatch());
  // Next returns false both at the end of the rows and on a failure, so the outcome is known only
  // from Err after the loop.
  return reader->Err();
}

// Joins the names with commas for error messages; a partition without machines gives an empty
// string.
std::string PartitionMachineNames(const model::Config& cfg, const PartitionRuntime& part) {
  std::string out;
  for (model::MachineIdx m : part.machines) {
    if (!out.empty()) out += ", ";
    out += cfg.StateMachines[static_cast<size_t>(m)].Name;
  }
  return out;
}

}  // namespace ot::runtime
