#include <algorithm>
#include <atomic>
#include <barrier>
#include <new>
#include <stdexcept>
#include <system_error>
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

// One partition's loop on a worker: whatever it throws stays on the worker. Out of memory
// inside a turn leaves the turn half done, so it also breaks the run for later calls.
void runOne(Experiment& run, PartitionRuntime& part, int64_t turns, const Context& ctx, bool endsCall) {
  try {
    part.partErr = RunPartitionLoop(run, part, turns, nullptr, ctx, endsCall);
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

// How many threads step partitions at once: the machine's, never more than there are partitions.
size_t workerCount(size_t partitions) {
  return std::min(partitions, std::max<size_t>(1, std::thread::hardware_concurrency()));
}

// Calls `work(i, round)` for every i below `count` in each of `rounds` rounds, on workerCount
// threads (the caller's among them): in a round each worker takes the next index until none is
// left, and no round begins before the one before it has ended. The rounds end early once
// `stop` is set. A scenario of thousands of independent machines has thousands of partitions:
// a thread (and a stack) for each would grow the process with the scenario instead of with
// the machine. When the system refuses another thread, the workers already started share the
// indexes.
template <class Work>
void forEachRound(size_t count, int64_t rounds, const std::atomic<bool>& stop, const Work& work) {
  if (count == 0 || rounds <= 0) return;
  const size_t workers = workerCount(count);
  std::atomic<size_t> next{0};
  int64_t round = 0;
  bool done = false;
  // Runs on the last worker to arrive, before any is released into the next round.
  auto endRound = [&]() noexcept {
    next.store(0, std::memory_order_relaxed);
    ++round;
    done = round >= rounds || stop.load(std::memory_order_relaxed);
  };
  std::barrier sync(static_cast<std::ptrdiff_t>(workers), endRound);
  auto loop = [&] {
    while (true) {
      for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
           i = next.fetch_add(1, std::memory_order_relaxed)) {
        work(i, round);
      }
      sync.arrive_and_wait();
      if (done) return;
    }
  };
  std::vector<std::jthread> tasks;
  tasks.reserve(workers - 1);
  for (size_t w = 1; w < workers; ++w) {
    try {
      tasks.emplace_back(loop);
    } catch (const std::system_error&) {
      for (size_t missing = w; missing < workers; ++missing) sync.arrive_and_drop();
      break;
    }
  }
  loop();
  // jthread joins on destruction: every round has ended when this returns.
}

// Every partition's loop, each loop's result in its partition's partErr. With no more
// partitions than workers each partition runs all its turns in one loop, as on a thread of its
// own; with more, the workers step every partition one turn per round, so that a stop still
// finds every partition within a turn of the others.
void dispatchPartitions(Experiment& run, int64_t turns, const Context& ctx) {
  const size_t count = run.partitions.size();
  if (count == 1) {
    runOne(run, *run.partitions.front(), turns, ctx, true);
    return;
  }
  const int64_t window = count <= workerCount(count) ? std::max<int64_t>(turns, 1) : 1;
  const int64_t rounds = (turns + window - 1) / window;
  forEachRound(count, rounds, run.stopping, [&](size_t i, int64_t round) {
    PartitionRuntime& part = *run.partitions[i];
    const int64_t done = part.clock.turnsDone;
    runOne(run, part, std::min(window, turns - round * window), ctx, round == rounds - 1);
    part.clock.turnsDone += done;
  });
}

// After a stop at the turn boundary, the partitions that closed fewer turns than the others
// run on to the same turn, so that every partition stands at the same point of the run; a
// failure of the catching up is kept. Returns the turns every partition has closed.
int64_t catchUp(Experiment& run) {
  int64_t most = 0;
  for (const auto& p : run.partitions) most = std::max(most, p->clock.turnsDone);
  std::vector<PartitionRuntime*> late;
  for (const auto& p : run.partitions) {
    if (p->clock.turnsDone < most) late.push_back(p.get());
  }
  if (late.empty()) return most;
  run.stopping.store(false, std::memory_order_relaxed);
  forEachRound(late.size(), 1, run.stopping, [&](size_t i, int64_t) {
    PartitionRuntime& part = *late[i];
    const int64_t done = part.clock.turnsDone;
    runOne(run, part, most - done, Context::Background(), true);
    part.clock.turnsDone += done;
  });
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
