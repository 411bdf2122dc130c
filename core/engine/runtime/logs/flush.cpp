/*
 * Moves segments out of memory in two steps that meet in the per-machine list part.flush.retiring.
 * FlushPass sends a segment's rows to the sink, retires it and appends it with the cumulative row
 * count at which it counts as written. DropWritten compares the sink's Written count with the
 * front of that list and releases what is covered. An error ends the pass at once, and later
 * machines wait for another call.
 */
#include "core/engine/runtime/logs/flush.h"

#include <cstdint>

#include "base/printfmt/printfmt.h"
#include "core/engine/runtime/logs/snapshots.h"

// The flush pass: retiring full, wholly passive segments into the run outputs and dropping
// them once the outputs hold their rows.

namespace ot::runtime {

Status FlushPass(Experiment& run, PartitionRuntime& part) {
  if (!run.outputs.has_value() || run.outputs->Sink == nullptr) {
    return Error::From(errFlushNoOutputs);
  }
  const model::Config& cfg = *run.Config;
  telemetry::RunSink& sink = *run.outputs->Sink;

  for (model::MachineIdx m : part.machines) {
    store::Archetype* arch = run.Store->Archetype(m);
    if (arch == nullptr) continue;
    const std::string& name = cfg.StateMachines[static_cast<size_t>(m)].Name;
    const telemetry::RetiredSegment table{.Machine = m};
    std::vector<retiredSegment>& waiting = part.flush.retiring[m];

    for (int64_t s = 0; s < arch->SegmentCount(); ++s) {
      if (!arch->SegmentFlushable(s)) continue;
      // The table's row total before this segment. While segments wait, the sink's count may lag
      // behind what was sent, so the last entry's total is used; with an empty list the sink's own
      // count is the base. A base of 131072 and a segment of 65536 rows give 196608.
      int64_t before = 0;
      if (!waiting.empty()) {
        before = waiting.back().written;
      } else {
        Result<int64_t> written = sink.Written(table);
        if (!written.ok()) return RetiredWriteError(name, waiting.size(), written.error());
        before = *written;
      }
      const auto [lo, hi] = arch->SegmentRowRange(s);
      Status sent = SendBatches(sink, table, arrowexport::MachineRows{.Arch = arch, .Rows = arrowexport::Range{lo, hi}},
                                {.Config = &cfg,
                                 .IncludeSystem = run.outputs->IncludeSystem,
                                 .Turn = part.clock.turn,
                                 .TurnColumn = "retired_turn"});
      if (!sent.ok()) {
        return printfmt::Errorf("flush pass (machine %s, segment %d, rows [%d,%d)): %w", name, s, lo, hi, sent.error());
      }
      // Only after a successful send, so a failed one leaves the segment live and unlisted.
      arch->RetireSegment(s);
      ++part.flush.drops;
      waiting.push_back(retiredSegment{.seg = s, .written = before + (hi - lo)});
    }

    if (waiting.empty()) continue;
    if (Status dropped = DropWritten(sink, table, *arch, waiting); !dropped.ok()) {
      return RetiredWriteError(name, waiting.size(), dropped.error());
    }
  }
  return {};
}

Status DropWritten(telemetry::RunSink& sink, const telemetry::RunTable& table, store::Archetype& arch,
                   std::vector<retiredSegment>& waiting) {
  if (waiting.empty()) return {};
  OT_ASSIGN_OR_RETURN(const int64_t written, sink.Written(table));
  size_t durable = 0;
  // Totals rise along the list, so the first uncovered entry ends the loop. With totals 65536 and
  // 131072, a count of 131071 drops only the first.
  while (durable < waiting.size() && written >= waiting[durable].written) {
    arch.DropSegment(waiting[durable].seg);
    ++durable;
  }
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(durable));
  return {};
}

Error RetiredWriteError(std::string_view machine, size_t waiting, const Error& err) {
  return printfmt::Errorf(
      "flush pass (machine %s): the run's outputs failed to write its retired rows, %d retired segments kept in "
      "memory: %w",
      machine, static_cast<int64_t>(waiting), err);
}

}  // namespace ot::runtime
