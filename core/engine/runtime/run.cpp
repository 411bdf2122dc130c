#include <thread>
#include <vector>

#include "base/gofmt/gofmt.h"
#include "base/log/log.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/fault_report.h"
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

// Every partition's loop: on the caller's task for one partition, else one thread each; each
// loop's result lands in its partition's partErr.
void dispatchPartitions(Experiment& run, int64_t turns) {
  if (run.partitions.size() == 1) {
    PartitionRuntime& p = *run.partitions.front();
    p.partErr = RunPartitionLoop(run, p, turns, nullptr);
    return;
  }
  std::vector<std::jthread> tasks;
  tasks.reserve(run.partitions.size());
  for (const auto& p : run.partitions) {
    PartitionRuntime* part = p.get();
    tasks.emplace_back([&run, part, turns] { part->partErr = RunPartitionLoop(run, *part, turns, nullptr); });
  }
  // jthread joins on destruction: every task has finished when this returns.
}

Error refused(const Error& err) { return Error::TypedWrapping(RequestRefusedError{.Err = err}, err); }

}  // namespace

Result<std::optional<model::StepResult>> Experiment::Run(int64_t turns, const std::optional<Request>& request) {
  if (flushing) {
    if (grid != nullptr) return Fail(Error::From(errEnvironmentFlush));
    if (!outputs) return Fail(Error::From(errFlushNoOutputs));
  }
  PartialRequest partial;
  PartitionRuntime* target = nullptr;
  if (request) {
    partial = PartialRequest{.target = request->Target, .eventName = request->Event, .singleStep = request->SingleStep};
    if (Status s = CheckRequest(*this, partial); !s.ok()) return Fail(refused(s.error()));
    target = PartitionOf(*this, request->Target.MachineIdx);
  }
  for (const auto& p : partitions) p->partErr = {};

  openLogs(*this);
  if (target != nullptr) {
    target->partErr = RunPartitionLoop(*this, *target, 1, &partial);
    if (!partial.singleStep && target->partErr.ok() && partial.targetErr.ok()) dispatchPartitions(*this, 1);
  } else {
    dispatchPartitions(*this, turns);
  }
  closeLogs(*this);

  for (const auto& p : partitions) {
    if (!p->partErr.ok()) return Fail(gofmt::Errorf("partition loop: %w", p->partErr.error()));
  }
  int64_t loops = 0;
  for (const auto& p : partitions) loops += p->loops;
  if (loops > 0) {
    log::Default().Warn("cascade loops detected during the experiment",
                        {{"total_loops", loops}, {"partitions", static_cast<int64_t>(partitions.size())}});
  }
  ReportFaults(*this);
  const PartitionRuntime& first = *partitions.front();
  Turn = first.turnOpen ? first.prevTurn : first.turn;
  log::Default().Info("experiment complete", {{"turns", turns},
                                              {"cumulative_turn", Turn},
                                              {"partitions", static_cast<int64_t>(partitions.size())},
                                              {"entities", InstanceCount()}});
  if (!request) return std::optional<model::StepResult>{};
  if (!partial.targetErr.ok()) return Fail(refused(partial.targetErr.error()));
  return std::optional<model::StepResult>{std::move(partial.result)};
}

}  // namespace ot::runtime
