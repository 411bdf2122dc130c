// One partition of an engine run: a group of machines that never message, reference or share
// environment writes with another group, so it advances turn by turn on its own task with its
// own queues, random stream, scratch, fault counts and log writers.
//
// The turn loop fills and reads every group; entity steps, actions and message delivery read
// the partition they run in and use its scratch. Touched only by the partition's own task
// while a run call is in progress, and by the run's task between run calls.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/model/index.h"
#include "core/engine/model/machine.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/logs/partition_logs.h"
#include "core/engine/runtime/partition_births.h"
#include "core/engine/runtime/partition_budget.h"
#include "core/engine/runtime/partition_clock.h"
#include "core/engine/runtime/partition_flush.h"
#include "core/engine/runtime/partition_plans.h"
#include "core/engine/runtime/partition_queues.h"
#include "core/engine/runtime/partition_scratch.h"
#include "core/engine/runtime/run_setup.h"
#include "core/engine/runtime/space/access.h"
#include "core/engine/runtime/space/search.h"
#include "core/engine/store/large_pages.h"
#include "core/engine/store/view.h"

namespace ot::runtime {

// One worklist entry: an entity of a step machine in 8 bytes, its machine index in the high 24
// bits and its row in the low 40. The turn's shuffle swaps entries at random places in the
// list, so the entry's size decides how much of the list stays in cache: half a million
// entries take 4 MB, where a handle beside an archetype view took 16. The archetype is looked
// up when the entry steps (`EntityView` in the turn loop).
class EntitySnap {
 public:
  EntitySnap() = default;
  // The handle must name a machine and a row: the worklist holds entities only. Neither limit
  // can be reached, as every row of the store takes more than 32 bytes of memory.
  explicit EntitySnap(model::EntityHandle h)
      : bits_(static_cast<uint64_t>(h.MachineIdx) << kRowBits | static_cast<uint64_t>(h.Row)) {
    assert(h.MachineIdx >= 0 && h.MachineIdx < (int64_t{1} << (64 - kRowBits)));
    assert(h.Row >= 0 && h.Row <= static_cast<int64_t>(kRowMask));
  }
  model::MachineIdx Machine() const { return static_cast<model::MachineIdx>(bits_ >> kRowBits); }
  int64_t Row() const { return static_cast<int64_t>(bits_ & kRowMask); }
  model::EntityHandle Handle() const { return {Machine(), Row()}; }
  bool operator==(const EntitySnap&) const = default;

 private:
  static constexpr int kRowBits = 40;
  static constexpr uint64_t kRowMask = (uint64_t{1} << kRowBits) - 1;
  uint64_t bits_ = 0;
};
static_assert(sizeof(EntitySnap) == 8, "the shuffle's cost follows the entry's size");

// A partition's worklist, in large pages once it is large: the shuffle swaps its entries at
// random places.
using Worklist = std::vector<EntitySnap, store::LargePageAllocator<EntitySnap>>;

// The partition's state, grouped by role: what it is (its machines and layers, fixed by the
// run's plan), where it is in its turn, its queues, its message budget, its births, its flush
// state, its plans and its scratch. A group with a rule keeps it in its own type.
struct PartitionRuntime {
  int64_t id = 0;
  std::vector<model::MachineIdx> machines{};      // in planned order
  std::vector<int64_t> layers{};                  // environment layers this partition writes
  std::vector<model::MachineIdx> stepMachines{};  // machines that are not passive, in order
  const StepFactsTable* stepFacts = nullptr;      // the run's, of the states of every step machine
  bool hasHistory = false;                        // some step machine keeps histories
  std::vector<int64_t> enrolled{};                // per step machine: rows below this were enrolled
  Worklist snaps{};                               // the worklist

  PartitionClock clock{};
  PartitionQueues queues{};
  MessageBudget budget{};
  Births births{};
  FlushState flush{};
  PartitionPlans plans{};
  PartitionScratch scratch{};

  // eventLog, decisionLog and eventSeq: open during a run call when the logs are on.
  PartitionLogs logs{};
  space::Access space{};
  std::unique_ptr<space::Search> search{};
  eval::Faults faults{};
  int64_t steps = 0;
  Status partErr{};  // the result of the partition's last loop
};

}  // namespace ot::runtime
