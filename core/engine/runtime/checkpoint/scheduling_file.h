// "scheduling.json" of a run checkpoint: the run seed and random stream states, the turn, and
// per partition its counters, queues and step set; and the environment's description.
//
//   OT_RETURN_IF_ERROR(WriteSchedulingFile(dir, state));
//   OT_ASSIGN_OR_RETURN(SchedulingState state, ReadSchedulingFile(dir));
//
// Reading is lenient as a classic JSON reader is (unknown members ignored, member names matched
// without regard to case) but strict on types; a file of another format version is refused
// with SchedulingFormatMismatchError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/status.h"
#include "base/random/pcg.h"
#include "core/engine/model/message.h"
#include "core/engine/runtime/queue/envelope.h"
#include "core/engine/runtime/queue/wake_heap.h"

namespace ot::runtime {

inline constexpr int64_t kSchedulingFormatVersion = 5;
inline constexpr std::string_view kSchedulingFile = "scheduling.json";
// Queues and step sets of a large run fit comfortably; anything larger is not a scheduling file.
inline constexpr uint64_t kMaxSchedulingBytes = uint64_t{1} << 30;

struct LayerCheckpoint {
  int64_t Index = 0;
  std::string Name{};
  bool Float = false;
  int64_t Cells = 0;
  bool operator==(const LayerCheckpoint&) const = default;
};

struct TopologyCheckpoint {
  int64_t Nodes = 0;
  int64_t Edges = 0;
  std::string Files{};  // left out when empty
  bool operator==(const TopologyCheckpoint&) const = default;
};

struct EnvironmentCheckpoint {
  int64_t Rows = 0;
  int64_t Cols = 0;
  std::vector<LayerCheckpoint> Layers{};
  std::optional<TopologyCheckpoint> Topology{};  // absent for a grid
  bool operator==(const EnvironmentCheckpoint&) const = default;
};

struct PartitionState {
  int64_t ID = 0;
  int64_t Turn = 0;
  int64_t Loops = 0;
  int64_t MessageSeq = 0;
  std::string Source{};                         // the partition stream's state, EncodePcgState
  std::vector<model::EntityHandle> Worklist{};  // tick clock
  std::vector<int64_t> Enrolled{};              // tick clock
  std::vector<queue::WakeEntry> WakeQueue{};    // event clock, heap order
  std::vector<queue::Envelope> FutureQueue{};   // the time wheel's heap order
};

struct SchedulingState {
  int64_t FormatVersion = kSchedulingFormatVersion;
  uint64_t Seed = 0;
  std::string SeedSource{};  // the seed creator's stream state, EncodePcgState
  std::optional<EnvironmentCheckpoint> Environment{};
  int64_t Turn = 0;
  int64_t CascadeLoopsDetected = 0;
  std::vector<PartitionState> Partitions{};
};

// Another scheduling format version.
struct SchedulingFormatMismatchError {
  int64_t Want = 0;
  int64_t Got = 0;
  std::string Error() const;
};

// A stream state as Base64 of "pcg:", the high 64 bits and the low 64 bits, big-endian.
std::string EncodePcgState(const random::Pcg& pcg);
// Replaces the stream's state; "invalid PCG encoding" unless the text decodes to 20 bytes
// beginning with "pcg:".
Status RestorePcgState(std::string_view text, random::Pcg& pcg);

// The file's JSON text: members in their fixed order, two-space indent.
std::string EncodeSchedulingState(const SchedulingState& state);

Status WriteSchedulingFile(const std::string& dir, const SchedulingState& state);
Result<SchedulingState> ReadSchedulingFile(const std::string& dir);

}  // namespace ot::runtime
