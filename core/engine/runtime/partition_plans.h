// The plans a partition makes once and reuses while they hold: the cells the turn loop fetches
// ahead of a row's step and deliveries, and the plans of its deliveries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/model/config.h"
#include "core/engine/model/field.h"
#include "core/engine/model/index.h"
#include "core/engine/runtime/delivery/delivery_plan.h"
#include "core/engine/runtime/environment/neighbour_fetch.h"
#include "core/engine/runtime/held_rows.h"
#include "core/engine/store/archetype.h"

namespace ot::runtime {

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

// The cells that the turn loop fetches ahead for a row of a flat machine, FieldPrefetch and
// SendPrefetch turned into column addresses once, not looked up cell by cell through the
// store at every entry. The addresses are held cells of `held`, the archetype's columns as they
// were when the plan was made: they hold while its columns have not moved (every append and
// reservation of rows counts), and a plan that no longer holds is made again before it is used
// (RowFetchPlans). Made again each turn as well, when a synchronous turn's snapshot may have
// moved.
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
  HeldRows held{};  // of no archetype until made
  int64_t rows = -1;
  int64_t snapshotRows = 0;
  std::array<HeldCells, kMaxCells> stepCells{};
  std::array<HeldCells, SendPrefetch::kMaxRefs> refs{};
  HeldCells recipientSystem{};
  std::array<HeldCells, SendPrefetch::kMaxFields> recipientCells{};
  uint8_t snapshotCount = 0;
  uint8_t stepCount = 0;
  uint8_t refCount = 0;
  uint8_t recipientCount = 0;

  // Whether the plan is of `a` and its columns have not moved since it was made.
  [[gnu::always_inline]] bool HoldsFor(const store::Archetype* a) const { return held.Arch() == a && held.Holds(); }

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

// The cells of a flat set's int slot, which must hold at least one row. The age and turn slots'
// cells sit in the system cells, a row's record apart.
HeldCells IntColumn(const HeldRows& held, store::columns& set, model::SlotIdx slot);

// Makes the row fetch plan of a flat archetype for its current rows, from the machine's field
// and send plans: the same cells as a row's view would fetch, cell by cell, through the store.
void MakeRowFetch(RowFetch& plan, store::Archetype& a, bool readsPassive, const FieldPrefetch& fields,
                  const SendPrefetch& sends);

// The row fetch plans of a partition's machines, by machine index; the plan of a machine is
// made at its first use in a turn and again whenever its columns moved, in Fresh and nowhere
// else.
class RowFetchPlans {
 public:
  // Room for the plans of `machines` machines, none made; before any partition uses the plans.
  void Size(size_t machines) { plans_.assign(machines, RowFetch{}); }
  // Forgets the plans of the listed machines: the snapshot of another turn may have moved.
  void Forget(std::span<const model::MachineIdx> machines) {
    for (model::MachineIdx m : machines) {
      if (static_cast<size_t>(m) < plans_.size()) plans_[static_cast<size_t>(m)] = RowFetch{};
    }
  }
  size_t size() const { return plans_.size(); }

  // The plan of machine `m` whose archetype is `a` (flat, not null), made again when it does
  // not hold.
  [[gnu::always_inline]] const RowFetch& Fresh(model::MachineIdx m, store::Archetype& a, bool readsPassive,
                                               const FieldPrefetch& fields, const SendPrefetch& sends) {
    RowFetch& f = plans_[static_cast<size_t>(m)];
    if (!f.HoldsFor(&a)) MakeRowFetch(f, a, readsPassive, fields, sends);
    return f;
  }

 private:
  std::vector<RowFetch> plans_{};
};

// The plans of the partition's deliveries, made by the first drain of the run's config.
class PlannedDeliveries {
 public:
  // The plans, made first when they are of another config or of none.
  const DeliveryPlans& For(const model::Config& cfg, std::span<const model::MachineIdx> machines) {
    if (!plans_.MadeFor(cfg)) plans_.Make(cfg, machines);
    return plans_;
  }

 private:
  DeliveryPlans plans_{};
};

// What the turn loop and the deliveries plan once and reuse: which cells of a machine's rows
// to fetch ahead, as slots (made each turn for the step machines; once for the sends) and as
// column addresses, the neighbour cells of a move, and the delivery plans.
// The plans of every machine of a run, by machine index, one entry per machine for the whole
// run: tables of every machine in each partition grew with the square of the machines when
// each machine stands alone in a partition of its own. The send plans are the config's, made
// with the tables; the field, row and neighbour plans of a machine are made by the partition
// that holds it, so partitions write disjoint entries, and no run call resizes the tables.
struct MachinePlans {
  std::vector<FieldPrefetch> fields{};       // for the step machines
  std::vector<SendPrefetch> sends{};         // every machine
  RowFetchPlans rows{};                      // flat machines only
  std::vector<NeighbourFetch> neighbours{};  // for the step machines
  std::vector<int64_t> partition{};          // the partition that holds each machine, -1 for none
};

struct PartitionPlans {
  MachinePlans* machines = nullptr;  // the run's, shared by its partitions
  PlannedDeliveries deliveries{};    // of the partition's machines
};

}  // namespace ot::runtime
