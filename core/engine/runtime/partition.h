// One partition of an engine run: a group of machines that never message, reference or share
// environment writes with another group, so it advances turn by turn on its own task with its
// own queues, random stream, scratch, fault counts and log writers.
//
// The turn loop fills and reads every field; entity steps, actions and message delivery read
// the partition they run in and use its scratch. Touched only by the partition's own task
// while a run call is in progress, and by the run's task between run calls.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/model/action.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/message.h"
#include "core/engine/model/spawn.h"
#include "core/engine/model/step_result.h"
#include "core/engine/runtime/delivery/delivery_plan.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/delivery/message_blocks.h"
#include "core/engine/runtime/environment/neighbour_fetch.h"
#include "core/engine/runtime/logs/partition_logs.h"
#include "core/engine/runtime/queue/cascade.h"
#include "core/engine/runtime/queue/cycle_guard.h"
#include "core/engine/runtime/queue/time_wheel.h"
#include "core/engine/runtime/queue/wake_heap.h"
#include "core/engine/runtime/run_setup.h"
#include "core/engine/runtime/space/access.h"
#include "core/engine/runtime/space/search.h"
#include "core/engine/runtime/actions/spawn_plan.h"
#include "core/engine/store/creator.h"
#include "core/engine/store/large_pages.h"
#include "core/engine/store/sampler.h"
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

// Flags kept side by side in memory (std::vector<bool> packs them into bits), so that a
// selector can read them as a span of bool. The storage only grows.
class FlagBuffer {
 public:
  // `n` flags, all false.
  std::span<bool> Reset(size_t n) {
    const std::span<bool> flags = Take(n);
    std::fill(flags.begin(), flags.end(), false);
    return flags;
  }
  // `n` flags left as they were, for a caller that sets every one.
  std::span<bool> Take(size_t n) {
    if (n > cap_) {
      data_ = std::make_unique<bool[]>(n);
      cap_ = n;
    }
    len_ = n;
    return {data_.get(), n};
  }
  std::span<const bool> Flags() const { return {data_.get(), len_}; }

 private:
  std::unique_ptr<bool[]> data_{};
  size_t cap_ = 0;
  size_t len_ = 0;
};

// Reused buffers of entity steps and of message delivery. The lists keep their capacity from
// use to use and are cut to length 0 or resized as each use needs.
struct Scratch {
  FlagBuffer condMask{};
  std::map<std::string, model::EntityHandle, std::less<>> bindings{};
  std::vector<const model::Action*> executed{};
  std::vector<model::EntityHandle> spawned{};
  std::vector<std::vector<model::ResolvedUpdate>> updates{};
  std::vector<double> probRow{};
  std::vector<model::EntityHandle> refCandidates{};
  bool selfWakeArmed = false;
  store::Sampled spawnInput{};  // a new_entity's creation input: its references and overrides
  model::PayloadValue value{};
  StateStepFacts unlistedFacts{};  // a step's state that the partition's table does not hold
};

// The field cells of a machine's rows that the turn loop fetches ahead of their steps: the int
// slots in the snapshot frame and in the live columns, and the float slots 0 to floats - 1 in
// both. Nothing for a machine of many columns.
struct FieldPrefetch {
  static constexpr size_t kMaxColumns = 8;
  std::array<model::SlotIdx, kMaxColumns> snapshotInts{};
  std::array<model::SlotIdx, kMaxColumns> liveInts{};
  uint8_t snapshotIntCount = 0;
  uint8_t liveIntCount = 0;
  uint8_t floats = 0;
};

// The cells of a machine's rows that the turn loop fetches ahead around their sends, worked
// out from the machine once, not at every fetch: the reference slots a send of the row reads
// for its target (the first few), and the own-field cells a delivery to the row writes (the
// first few fields that are not system fields: handlers seldom touch the others).
struct SendPrefetch {
  static constexpr size_t kMaxRefs = 4;
  static constexpr size_t kMaxFields = 4;
  std::array<model::FieldSlot, kMaxFields> fields{};
  uint8_t fieldCount = 0;
  uint8_t refs = 0;
};

// One column of cells as the turn loop fetches it ahead: a row's cell lies at
// base + row * stride.
struct CellColumn {
  const char* base = nullptr;
  size_t stride = 0;
  const char* At(int64_t row) const { return base + static_cast<size_t>(row) * stride; }
};

// The cells that the turn loop fetches ahead for a row of a flat machine, FieldPrefetch and
// SendPrefetch turned into column addresses once, not looked up cell by cell through the
// store at every entry. The addresses hold while the archetype's columns have not moved
// (`moves`, its columnMoves when made: every append and reservation of rows counts), so a plan
// whose count differs is made again before it is used. Made again each turn as well, when a
// synchronous turn's snapshot may have moved.
//
// For an entity step, `stepCells`: first `snapshotCount` cells of the snapshot frame, fetched
// for rows below snapshotRows (the system cells, the field cells when the snapshot is a set of
// its own, and the reference cells a send reads), then cells of the live columns, fetched for
// every row (the system cells, which hold the age and turn cells, when the snapshot is another
// set; the passive flag when read; the field cells). For a delivery to the row: its snapshot system
// cells (for rows below snapshotRows), where the handler group is chosen by the state, and
// `recipientCells`, the fields a handler writes. `refs` are the reference columns of the
// snapshot frame, read for the targets of the row's sends.
struct RowFetch {
  // The snapshot's system cells, fields and references; the live system cells, passive flag
  // and fields.
  static constexpr size_t kMaxCells =
      1 + FieldPrefetch::kMaxColumns + SendPrefetch::kMaxRefs + 2 + FieldPrefetch::kMaxColumns;
  const store::Archetype* arch = nullptr;  // null until made
  int64_t rows = -1;
  uint64_t moves = 0;  // the archetype's columnMoves when made: the plan holds while it does
  int64_t snapshotRows = 0;
  std::array<CellColumn, kMaxCells> stepCells{};
  std::array<CellColumn, SendPrefetch::kMaxRefs> refs{};
  CellColumn recipientSystem{};
  std::array<CellColumn, SendPrefetch::kMaxFields> recipientCells{};
  uint8_t snapshotCount = 0;
  uint8_t stepCount = 0;
  uint8_t refCount = 0;
  uint8_t recipientCount = 0;

  // Ask the processor, without waiting, for the step cells of a row ahead of its step, and for
  // the cells a delivery to a row reads and writes. Always inlined: a call to a function that
  // only prefetches counts as free of effects, and the compiler drops it.
  [[gnu::always_inline]] void FetchStepCells(int64_t row) const {
    if (row >= rows) return;
    // A row activated during a synchronous turn is not in that turn's snapshot.
    for (size_t k = row < snapshotRows ? 0 : snapshotCount; k < stepCount; ++k)
      __builtin_prefetch(stepCells[k].At(row));
  }
  [[gnu::always_inline]] void FetchRecipientCells(int64_t row) const {
    if (row < 0 || row >= rows) return;
    if (row < snapshotRows) __builtin_prefetch(recipientSystem.At(row));
    for (size_t k = 0; k < recipientCount; ++k) __builtin_prefetch(recipientCells[k].At(row));
  }
};

// A machine of the partition with a spawn policy that has a strategy.
struct SpawnPolicyEntry {
  model::MachineIdx machineIdx = 0;
  const model::StateMachine* machine = nullptr;
  model::SpawnPolicy policy{};
};

// A segment the flush pass wrote out and has not dropped yet: its index and the number of rows
// the machine's retired table must hold for the segment to be durable.
struct retiredSegment {
  int64_t seg = 0;
  int64_t written = 0;
  bool operator==(const retiredSegment&) const = default;
};

// A delivery whose handler can move rows (a spawn made active at once), while it runs: its own
// copy of the message the handler reads and the recipient the handler acts for, which the
// row-moved hook repoints, and the delivery it runs within, if any.
struct HandledDelivery {
  model::Message msg{};
  model::EntityHandle recipient{};
  HandledDelivery* outer = nullptr;
};

struct PartitionRuntime {
  int64_t id = 0;
  std::vector<model::MachineIdx> machines{};      // in planned order
  std::vector<int64_t> layers{};                  // environment layers this partition writes
  std::vector<model::MachineIdx> stepMachines{};  // machines that are not passive, in order
  StepFactsTable stepFacts{};                     // of the states of the step machines
  int64_t turn = 0;                               // 0 before the first turn
  int64_t prevTurn = 0;
  int64_t gap = 1;                                // turn - prevTurn, at least 1
  std::unique_ptr<queue::WakeScheduler> wakeQ{};  // event clock only
  std::vector<queue::WakeEntry> dueBuf{};
  queue::Cascade* cascade = nullptr;        // partition 0: the run's own cascade
  queue::TimeWheel* futureQueue = nullptr;  // partition 0: the run's own time wheel
  queue::Cascade ownCascade{};              // what cascade points at for partitions above 0
  queue::TimeWheel ownFutureQueue{};        // what futureQueue points at for partitions above 0
  queue::CycleGuard cycleGuard{};           // the signature counts of the cascade's current drain
  // eventLog, decisionLog and eventSeq: open during a run call when the logs are on.
  PartitionLogs logs{};
  int64_t loops = 0;  // envelopes dropped by the depth limit or the cycle guard
  space::Access space{};
  std::unique_ptr<space::Search> search{};
  eval::Faults faults{};
  int64_t steps = 0;
  MessageBlocks retained{};                      // every message the partition created
  InFlightMessages inFlight{};                   // the cascade's messages kept in retained as records only
  Status partErr{};                              // the result of the partition's last loop
  Worklist snaps{};                              // the worklist
  std::vector<FieldPrefetch> fieldPrefetch{};    // by machine index, for the step machines
  std::vector<SendPrefetch> sendPrefetch{};      // by machine index, every machine
  DeliveryPlans deliveryPlans{};                 // of the partition's machines, made by the first drain
  std::vector<RowFetch> rowFetch{};              // by machine index, every machine; flat ones only
  std::vector<NeighbourFetch> neighbourFetch{};  // by machine index, for the step machines
  std::vector<int64_t> enrolled{};               // per step machine: rows below this were enrolled
  bool hasHistory = false;
  std::vector<SpawnPolicyEntry> spawnPolicies{};
  bool turnOpen = false;
  int64_t stepped = 0;  // worklist position of the next entity to consider
  bool lastTurn = false;
  int64_t drops = 0;                                                    // segments retired by the flush pass
  std::map<model::MachineIdx, std::vector<retiredSegment>> retiring{};  // oldest first
  Scratch stepScratch{};
  Scratch cascadeScratch{};
  // The delivery whose handler can move rows, while that handler runs; the row-moved hook
  // repoints its message's sender and its recipient.
  HandledDelivery* handledDelivery = nullptr;
  int64_t msgSeq = 0;  // the last message sequence number used
  store::Creator* creator = nullptr;
  store::Sampler* sampler = nullptr;  // the creator's sampler; its generator is the partition's stream
  SpawnPlans spawnPlans{};            // of the new_entity actions, made by each one's first firing
  int64_t turnsDone = 0;              // the turns the last loop closed
  // The first refusal to grow a machine past the run's population bound (or its entity ids)
  // in the open turn: the turn finishes without those births and the loop then stops with it.
  Status growthErr{};
  // The message budget: envelopes the cascade delivered in the open turn, the turns of the run
  // call whose budget ran out and the envelopes dropped then, and which warnings the run call
  // has written (each is written once; the rest are counted).
  int64_t turnDeliveries = 0;
  int64_t budgetTurns = 0;
  int64_t budgetDropped = 0;
  int64_t budgetTurn = -1;  // the last turn whose budget ran out
  bool warnedDepth = false;
  bool warnedCycle = false;
  bool warnedBudget = false;
};

}  // namespace ot::runtime
