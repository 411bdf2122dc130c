// Saving an engine run at a closed turn into a checkpoint directory, and a new run restored
// from one that continues exactly as the saved run would have: same entities, environment
// layers, queues and random streams.
//
//   OT_RETURN_IF_ERROR(WriteCheckpoint(run.get(), staging));        // between run calls
//   OT_ASSIGN_OR_RETURN(std::unique_ptr<Experiment> back, ReadCheckpoint(unpacked, cfg));
//   OT_ASSIGN_OR_RETURN(bool flushing, CheckpointFlushing(archive));
//
// The directory holds the store's files (manifest, machine and strings files), "scheduling.json"
// and, when the run writes environment layers, "environment.bin". Checkpoints are shared and
// imported, so everything read is validated before the run is handed out; a restore is all or
// nothing. Both run on the caller's task while no run call is in progress.
#pragma once

#include <memory>
#include <string>

#include "base/errors/status.h"
#include "core/engine/model/config.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/checkpoint/scheduling_file.h"
#include "core/engine/store/checkpoint/errors.h"

namespace ot::runtime {

inline constexpr std::string_view kEnvironmentFile = "environment.bin";
// The checkpoint package's unsupported-format error, under the run's name.
inline constexpr const Sentinel& ErrCheckpointFormat = checkpoint::ErrUnsupportedFormat;

Status WriteCheckpoint(const Experiment* run, const std::string& dir);

Result<std::unique_ptr<Experiment>> ReadCheckpoint(const std::string& dir, std::shared_ptr<const model::Config> cfg);

// Whether the checkpoint archive was written by a flushing run (its manifest's layout).
Result<bool> CheckpointFlushing(const std::string& archive);

// A handle of the scheduling state or of the store that points outside the restored store.
struct RestoredHandleRangeError {
  std::string Source{};
  model::EntityHandle Handle{};
  int64_t MachineCount = 0;
  int64_t RowCount = 0;  // -1 when the machine index lies outside the store
  std::string Error() const;
};

// A saved partition that is not the plan's partition of the same slot.
struct PartitionIdentityMismatchError {
  int64_t Index = 0;
  int64_t Want = 0;
  int64_t Got = 0;
  std::string Error() const;
};

// The checks of a restored run against its scheduling state: queue and worklist order,
// partition identities, delayed messages and every stored reference.
Status ValidateRestoredCheckpoint(const Experiment& run, const SchedulingState& state);

}  // namespace ot::runtime
