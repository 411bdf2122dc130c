// One row of one archetype, and the typed writes into it. Every write goes to the live columns.
//
//   ArchetypeView v = store.Access({0, row});
//   v.SetFloat(balance, 10);
//   bool ok = v.WriteField(balance, UpdateOp::kAdd, ValueTypeEnum::kFloat, {.Kind = kFloat, .F = 2.5});
//   v.SetDimension(colour, v.InternDimension("red"));
//
// A small value, copied freely and never owned; it stays valid while the row keeps its number
// (activating a spawned row can move rows). Used only on the task of the partition that owns
// the archetype, or while seeding before any partition task starts. Fields, slots and rows out
// of range are programming errors; views are made only for rows that exist.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/model/index.h"
#include "core/engine/model/message.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/seeding.h"
#include "core/engine/model/value.h"
#include "core/engine/store/archetype.h"

namespace ot::store {

struct ArchetypeView {
  store::Archetype* arch = nullptr;  // null for the empty view
  int64_t row = 0;

  // {machine index, row}; {-1, 0} for the empty view.
  model::EntityHandle Handle() const {
    return arch == nullptr ? model::EntityHandle{} : model::EntityHandle{arch->idx, row};
  }
  const model::StateMachine& GetMachine() const { return *arch->Machine; }
  int64_t CurrentTurn() const { return arch->CurrentTurn; }

  // Store the value in the field's cell of the int, float or dimension columns; the field's
  // value type is not checked. Inline: sampling and the field initialisers write every new row.
  void SetInt(model::FieldIdx field, int64_t value) const { arch->intAt(slot(field).SliceIndex, row) = value; }
  void SetFloat(model::FieldIdx field, double value) const { arch->floatAt(slot(field).SliceIndex, row) = value; }
  void SetDimension(model::FieldIdx field, model::DimensionIdx value) const {
    arch->dimensionAt(slot(field).SliceIndex, row) = value;
  }

  // Stores a step's age and turn into the machine's age and turn fields, those it has: the
  // cells beside the row's system cells, which the step has in cache (a machine without the
  // fields never reads them). Inline: every entity step writes them.
  void SetAgeAndTurn(int64_t age, int64_t turn) const {
    SystemCells& cells = arch->systemAt(row);
    cells.age = age;
    cells.turn = turn;
  }

  // WriteField into an int field, with its operand as an int: false, leaving the cell
  // unchanged, when the sum or difference overflows or the operator is none of set, add and
  // subtract. Inline: the common update writes through it.
  bool WriteIntField(model::FieldIdx field, model::UpdateOp op, int64_t operand) const {
    int64_t& cell = arch->intAt(slot(field).SliceIndex, row);
    const auto next = model::ApplyIntUpdate(op, cell, operand);
    if (!next) return false;
    cell = *next;
    return true;
  }

  // An update write into the field's cell of the columns of kind vt (callers pass the field's
  // own value type). False, leaving the cell unchanged, when an int sum or difference
  // overflows, a float result is NaN or infinite, or the operator is none of set, add and
  // subtract on an int or float field. A dimension field takes set and ignores the rest; an
  // unknown vt changes nothing. Both of those report true. Inline: every update action of
  // every step writes through it.
  bool WriteField(model::FieldIdx field, model::UpdateOp op, model::ValueTypeEnum vt,
                  const model::PayloadValue& value) const {
    const model::SlotIdx s = slot(field).SliceIndex;
    switch (vt) {
      case model::ValueTypeEnum::kInt:
        return WriteIntField(field, op, value.I);
      case model::ValueTypeEnum::kFloat: {
        double& cell = arch->floatAt(s, row);
        const auto next = model::ApplyFloatUpdate(op, cell, value.F);
        if (!next) return false;
        cell = *next;
        return true;
      }
      case model::ValueTypeEnum::kDimension:
        // Dimension values have no arithmetic: only set changes the cell.
        if (op == model::UpdateOp::kSet) arch->dimensionAt(s, row) = value.D;
        return true;
      case model::ValueTypeEnum::kAbsent:
        return true;
    }
    return true;
  }
  // The registry index of `text`, added when new, in first-seen order. Makes the archetype's
  // registry when it has none.
  model::DimensionIdx InternDimension(std::string_view text) const;
  // Writes I, F or D when the value's kind is the field's value type; otherwise nothing.
  void SetValue(model::FieldIdx field, const model::PayloadValue& value) const;
  // Writes Int, Float or the interned Dimension text by the value type of value.Field.
  void SetSeedValue(const model::SeedValue& value) const;
  // Inline: every arming step writes it.
  void SetNextWake(int64_t turn) const { arch->nextWakeAt(row) = turn; }
  // Inline: every activation and transition writes it.
  void SetEntryTurn(int64_t turn) const { arch->entryTurnAt(row) = turn; }
  bool GetPassive() const { return arch->PassiveAt(row); }
  // Marks the row passive, raising PassiveCount (and its segment's passiveCount) the first
  // time. No operation clears the flag.
  void SetPassive() const;
  // ArchetypeEntityStore::SetState on the view's row, without looking its archetype up again.
  void SetState(const model::State* state) const {
    arch->stateAt(row) = state;
    arch->stateIdxAt(row) = state != nullptr ? static_cast<int32_t>(state->Index) : -1;
    if (state != nullptr && state->PassiveOnEntry) SetPassive();
  }
  // The archetype is segmented and the row's segment is retired.
  bool Retired() const { return arch != nullptr && arch->rowRetired(row); }
  // Asks the processor for the row's cells that every entity step touches, without waiting
  // for them: the system cells in the snapshot frame (state and entry turn, which a step
  // reads) and in the live columns (the next wake, which a wake-gated step writes, and the age
  // and turn fields; the same line when no snapshot is in force), and the passive flag, which
  // it checks when `passive` (a run that arms wakes). A loop over a shuffled
  // worklist calls it a few entries ahead, so that those cache misses overlap the steps in
  // between; nothing is read or written. Rows of retired segments are skipped (their storage
  // may be gone). Always inlined: a call to a function that only prefetches counts as free of
  // effects, and the compiler would drop it.
  [[gnu::always_inline]] void PrefetchStepCells(bool passive) const {
    if (arch == nullptr || arch->rowRetired(row)) return;
    // A row activated during a synchronous turn is not in that turn's snapshot.
    columns& snap = *arch->frames[static_cast<size_t>(model::Frame::kSnapshot)];
    if (row < snap.TotalCount) __builtin_prefetch(&snap.systemAt(row));
    if (&snap != arch) __builtin_prefetch(&arch->systemAt(row));
    if (passive) __builtin_prefetch(&arch->passiveAt(row));
  }

 private:
  model::FieldSlot slot(model::FieldIdx field) const { return arch->Machine->FieldMapping[static_cast<size_t>(field)]; }
};

}  // namespace ot::store
