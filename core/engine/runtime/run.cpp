#include <algorithm>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/logs/fault_report.h"
#include "core/engine/runtime/turn_loop.h"

// The run driver: advances every partition, or serves one step request.

namespace ot::runtime {
namespace {

void openLogs(Experiment& run) {
  if (!run.outputs) return;
  for (const auto& p : run.partitions) {
    if (run.outputs->Event) {
      p->logs.eventLog =
          std::make_unique<telemetry::EventLogWriter>(*run.outputs, run.Config->Timing, p->id, p->logs.eventSeq);
    }
    if (run.outputs->Decision)
      p->logs.decisionLog = std::make_unique<telemetry::DecisionLogWriter>(*run.outputs, p->id);
  }
}

// Partition by partition, so that partition 0's last batches reach the sink first.
void closeLogs(Experiment& run) {
  for (const auto& p : run.partitions) {
    std::span<PartitionLogs> one(&p->logs, 1);
    ClosePartitionLogs(one);
  }
}

// One partition's loop on its own task: whatever it throws stays on the task. Out of memory
// inside a turn leaves the turn half done, so it also breaks the run for later calls.
void runOne(Experiment& run, PartitionRuntime& part, int64_t turns, const Context& ctx) {
  try {
    part.partErr = RunPartitionLoop(run, part, turns, nullptr, ctx);
  } catch (const std::bad_alloc&) {
    part.partErr =
        Fail(printfmt::Errorf("partition %d turn %d: %w", part.id, part.clock.turn, Error::From(ErrRunOutOfMemory)));
  } catch (const std::length_error& e) {
    part.partErr = Fail(printfmt::Errorf("partition %d turn %d: %w (%s)", part.id, part.clock.turn,
                                      Error::From(ErrRunOutOfMemory), std::string(e.what())));
  } catch (const std::exception& e) {
    part.partErr = Fail(printfmt::Errorf("partition %d turn %d: %s", part.id, part.clock.turn, std::string(e.what())));
  }
  if (part.partErr.ok()) return;
  run.stopping.store(true, std::memory_order_relaxed);
  if (part.clock.turnOpen && run.broken.ok()) run.broken = part.partErr;
}

// Every partition's loop: on the caller's task for one partition, else one thread each; each
// loop's result lands in its partition's partErr.
void dispatchPartitions(Experiment& run, int64_t turns, const Context& ctx) {
  if (run.partitions.size() == 1) {
    runOne(run, *run.partitions.front(), turns, ctx);
    return;
  }
  std::vector<std::jthread> tasks;
  tasks.reserve(run.partitions.size());
  for (const auto& p : run.partitions) {
    PartitionRuntime* part = p.get();
    tasks.emplace_back([&run, part, turns, &ctx] { runOne(run, *part, turns, ctx); });
  }
  // jthread joins on destruction: every task has finished when this returns.
}

// After a stop at the turn boundary, the partitions that closed fewer turns than the others
// run on to the same turn, so that every partition stands at the same point of the run; a
// failure of the catching up is kept. Returns the turns every partition has closed.
int64_t catchUp(Experiment& run) {
  int64_t most = 0;
  for (const auto& p : run.partitions) most = std::max(most, p->clock.turnsDone);
  bool behind = false;
  for (const auto& p : run.partitions) behind = behind || p->clock.turnsDone < most;
  if (!behind) return most;
  run.stopping.store(false, std::memory_order_relaxed);
  std::vector<std::jthread> tasks;
  for (const auto& p : run.partitions) {
    PartitionRuntime* part = p.get();
    if (part->clock.turnsDone >= most) continue;
    tasks.emplace_back([&run, part, most] {
      const int64_t done = part->clock.turnsDone;
      part->clock.lastTurn = false;
      runOne(run, *part, most - done, Context::Background());
      part->clock.turnsDone += done;
    });
  }
  tasks.clear();  // joins
  int64_t least = most;
  for (const auto& p : run.partitions) least = std::min(least, p->clock.turnsDone);
  return least;
}

// The step request's own turn on the caller's task, caught as runOne catches a loop's.
void runTarget(Experiment& run, PartitionRuntime& target, PartialRequest& partial, const Context& ctx) {
  try {
    target.partErr = RunPartitionLoop(run, target, 1, &partial, ctx);
  } catch (const std::bad_alloc&) {
    target.partErr =
        Fail(printfmt::Errorf("partition %d turn %d: %w", target.id, target.clock.turn, Error::From(ErrRunOutOfMemory)));
    run.broken = target.partErr;
  }
}

Error refused(const Error& err) { return Error::TypedWrapping(RequestRefusedError{.Err = err}, err); }

}  // namespace

Result<std::optional<model::StepResult>> Experiment::Run(const Context& ctx, int64_t turns,
                                                         const std::optional<Request>& request) {
  if (!broken.ok())
    return Fail(printfmt::Errorf("the run cannot go on after a run call failed inside a turn: %w", broken.error()));
  if (flushing) {
    if (grid != nullptr) return Fail(Error::From(errEnvironmentFlush));
    if (!outputs) return Fail(Error::From(errFlushNoOutputs));
  }
  OT_RETURN_IF_ERROR(ctx.Err());
  PartialRequest partial;
  PartitionRuntime* target = nullptr;
  if (request) {
    partial = PartialRequest{.target = request->Target, .eventName = request->Event, .singleStep = request->SingleStep};
    if (Status s = CheckRequest(*this, partial); !s.ok()) return Fail(refused(s.error()));
    target = PartitionOf(*this, request->Target.MachineIdx);
  }
  stopping.store(false, std::memory_order_relaxed);
  for (const auto& p : partitions) {
    p->partErr = {};
    p->births.growthErr = {};
    p->clock.turnsDone = 0;
    p->budget.StartRunCall();
  }

  openLogs(*this);
  if (target != nullptr) {
    runTarget(*this, *target, partial, ctx);
    if (!partial.singleStep && target->partErr.ok() && partial.targetErr.ok()) dispatchPartitions(*this, 1, ctx);
  } else {
    dispatchPartitions(*this, turns, ctx);
  }
  // After a stop by the context every partition closes the same turns; a failed call leaves
  // each partition at the turn boundary it stopped at (the failing one's turn closed, unless
  // the run broke inside it).
  bool failed = false;
  for (const auto& p : partitions) failed = failed || !p->partErr.ok();
  const int64_t closed = failed || request ? turns : catchUp(*this);
  closeLogs(*this);

  int64_t loops = 0;
  for (const auto& p : partitions) loops += p->queues.loops;
  if (loops > 0) {
    log::Default().Warn("cascade loops detected during the experiment",
                        {{"total_loops", loops}, {"partitions", static_cast<int64_t>(partitions.size())}});
  }
  ReportFaults(*this);
  const PartitionRuntime& first = *partitions.front();
  Turn = first.clock.turnOpen ? first.clock.prevTurn : first.clock.turn;
  for (const auto& p : partitions) {
    if (!p->partErr.ok()) return Fail(printfmt::Errorf("partition loop: %w", p->partErr.error()));
  }
  log::Default().Info("experiment complete", {{"turns", turns},
                                              {"cumulative_turn", Turn},
                                              {"partitions", static_cast<int64_t>(partitions.size())},
                                              {"entities", InstanceCount()}});
  if (!request && closed < turns) {
    const Status why = ctx.Err();
    return Fail(printfmt::Errorf("run stopped after %d of %d turns: %w", closed, turns,
                              why.ok() ? Error::New("stopped") : why.error()));
  }
  if (!request) return std::optional<model::StepResult>{};
  if (!partial.targetErr.ok()) return Fail(refused(partial.targetErr.error()));
  return std::optional<model::StepResult>{std::move(partial.result)};
}

}  // namespace ot::runtime
