#include "core/engine/store/archetype.h"

#include <cstdio>
#include <utility>

#include "base/printfmt/printfmt.h"

namespace ot::store {
namespace {

size_t sz(int64_t n) { return static_cast<size_t>(n); }
int64_t i64(size_t n) { return static_cast<int64_t>(n); }

// The initial cell of int slot `slot`; 0 for no slot.
int64_t initOf(const std::vector<int64_t>& intInit, model::SlotIdx slot) { return slot >= 0 ? intInit[sz(slot)] : 0; }

// A new row's system cells: no wake, entry turn 0, the age and turn fields' initial cells.
SystemCells newSystemCells(const Archetype& a, const model::State* state) {
  return SystemCells{.state = state,
                     .nextWake = 0,
                     .entryTurn = 0,
                     .stateIdx = state != nullptr ? static_cast<int32_t>(state->Index) : -1,
                     .age = initOf(a.intInit, a.ageSlot),
                     .turn = initOf(a.intInit, a.turnSlot)};
}

void allocFlatColumns(Archetype& a, const model::StateMachine& m) {
  a.IntColumns.resize(sz(m.IntCount));
  a.FloatColumns.resize(sz(m.FloatCount));
  a.DimensionColumns.resize(sz(m.DimensionCount));
  a.RefColumns.resize(m.ReferenceSlots.size());
  a.CollColumns.resize(m.CollectionSlots.size());
}

// Per-slot lists of segments, all empty: the first appended row adds segment 0.
void allocSegmentedColumns(Archetype& a, const model::StateMachine& m) {
  a.IntSeg.resize(sz(m.IntCount));
  a.FloatSeg.resize(sz(m.FloatCount));
  a.DimensionSeg.resize(sz(m.DimensionCount));
  a.RefSeg.resize(m.ReferenceSlots.size());
  a.CollSeg.resize(m.CollectionSlots.size());
}

// Grows a flat column by `n` cells of `init`; true when its cells moved. One cell, a single
// creation's, is pushed; more are added by one resize.
template <typename Column, typename T>
bool growColumn(Column& column, size_t n, const T& init) {
  const bool moves = column.capacity() - column.size() < n;
  if (n == 1) {
    column.push_back(init);
  } else {
    column.resize(column.size() + n, init);
  }
  return moves;
}

}  // namespace

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

model::FieldIdx fieldNamed(const model::StateMachine& machine, std::string_view name) {
  if (!machine.FieldIndex.empty()) {
    const auto it = machine.FieldIndex.find(name);
    return it == machine.FieldIndex.end() ? -1 : it->second;
  }
  for (size_t f = 0; f < machine.Fields.size(); ++f) {
    if (machine.Fields[f].Name == name) return static_cast<model::FieldIdx>(f);
  }
  return -1;
}

Archetype::Archetype(int64_t index, const model::StateMachine* machine, bool is_segmented, ArchetypeEntityStore* owner)
    : idx(index), Machine(machine), store(owner) {
  segmented = is_segmented;
  snap.segmented = is_segmented;
  const auto intSlotOf = [machine](model::FieldIdx f) {
    return f >= 0 && sz(f) < machine->FieldMapping.size() ? machine->FieldMapping[sz(f)].SliceIndex : -1;
  };
  ageSlot = snap.ageSlot = intSlotOf(machine->AgeIdx);
  turnSlot = snap.turnSlot = intSlotOf(machine->TurnIdx);
  FieldMap = &machine->FieldMapping;
  resetFrames();
  if (is_segmented) {
    allocSegmentedColumns(*this, *machine);
  } else {
    allocFlatColumns(*this, *machine);
    refreshFieldCells();
  }
  intInit.resize(sz(machine->IntCount));
  floatInit.resize(sz(machine->FloatCount));
  dimInit.resize(sz(machine->DimensionCount));
  for (size_t f = 0; f < machine->Fields.size() && f < machine->FieldMapping.size(); ++f) {
    const model::Field& field = machine->Fields[f];
    const model::FieldSlot slot = machine->FieldMapping[f];
    switch (slot.ValueType) {
      case model::ValueTypeEnum::kInt:
        intInit[sz(slot.SliceIndex)] = field.InitInt;
        break;
      case model::ValueTypeEnum::kFloat:
        floatInit[sz(slot.SliceIndex)] = field.InitFloat;
        break;
      case model::ValueTypeEnum::kDimension:
        dimInit[sz(slot.SliceIndex)] = field.InitDim;
        break;
      case model::ValueTypeEnum::kAbsent:
        break;
    }
  }
  if (const model::FieldIdx id = fieldNamed(*machine, "ID"); id >= 0) {
    idSlot = machine->FieldMapping[sz(id)].SliceIndex;
  }
}

int64_t Archetype::appendRow(const model::State* state) { return appendRows(state, 1); }

int64_t Archetype::appendRows(const model::State* state, int64_t n) {
  const int64_t first = TotalCount;
  const Flag passive = state != nullptr && state->PassiveOnEntry ? 1 : 0;
  if (segmented) {
    // Each row finds its segment by the row count.
    for (int64_t i = 0; i < n; ++i) {
      appendRowSegmented(state, passive);
      PassiveCount += passive;
      ++TotalCount;
    }
    return first;
  }
  ++columnMoves;
  appendRowsFlat(state, passive, sz(n));
  PassiveCount += passive * n;
  TotalCount += n;
  return first;
}

void Archetype::appendRowsFlat(const model::State* state, Flag passive, size_t n) {
  // A column that grows moves, and the field cell table with it.
  bool moved = false;
  // The count is read once: a push could write anything as far as the compiler knows.
  const size_t ints = IntColumns.size();
  for (size_t s = 0; s < ints; ++s) {
    if (systemInt(i64(s)) != nullptr) continue;  // its cell comes with the system cells
    moved |= growColumn(IntColumns[s], n, intInit[s]);
  }
  for (size_t s = 0; s < FloatColumns.size(); ++s) moved |= growColumn(FloatColumns[s], n, floatInit[s]);
  for (size_t s = 0; s < DimensionColumns.size(); ++s) growColumn(DimensionColumns[s], n, dimInit[s]);
  for (auto& refs : RefColumns) growColumn(refs, n, EntityHandle{});
  for (auto& colls : CollColumns) colls.resize(colls.size() + n);
  growColumn(Passive, n, passive);
  moved |= growColumn(System, n, newSystemCells(*this, state));
  if (moved) refreshFieldCells();
}

void Archetype::reserveRows(int64_t rows) {
  if (segmented || rows <= TotalCount) return;
  ++columnMoves;
  const size_t n = sz(rows);
  for (size_t s = 0; s < IntColumns.size(); ++s) {
    if (systemInt(i64(s)) == nullptr) IntColumns[s].reserve(n);
  }
  for (auto& c : FloatColumns) c.reserve(n);
  for (auto& c : DimensionColumns) c.reserve(n);
  for (auto& c : RefColumns) c.reserve(n);
  for (auto& c : CollColumns) c.reserve(n);
  Passive.reserve(n);
  System.reserve(n);
  refreshFieldCells();
}

// A fresh segment holds zero cells, empty collections and no state; the field cells that
// differ from that and the system cells are written.
void Archetype::appendRowSegmented(const model::State* state, Flag passive) {
  const auto [seg, off] = segAddr(TotalCount);
  if (off == 0) growSegment();
  const size_t s = sz(seg);
  for (size_t k = 0; k < IntSeg.size(); ++k) {
    if (systemInt(i64(k)) == nullptr) IntSeg[k][s][off] = intInit[k];
  }
  for (size_t k = 0; k < FloatSeg.size(); ++k) FloatSeg[k][s][off] = floatInit[k];
  for (size_t k = 0; k < DimensionSeg.size(); ++k) DimensionSeg[k][s][off] = dimInit[k];
  for (auto& refs : RefSeg) refs[s][off] = EntityHandle{};
  PassiveSeg[s][off] = passive;
  SystemSeg[s][off] = newSystemCells(*this, state);
  SegMeta[s].passiveCount += passive;
}

void Archetype::swapRows(int64_t i, int64_t j) {
  if (i == j) return;
  using std::swap;
  // The age and turn slots' cells move with the system cells.
  for (size_t k = 0; k < intSlots(); ++k) {
    if (systemInt(i64(k)) == nullptr) swap(intAt(i64(k), i), intAt(i64(k), j));
  }
  for (size_t k = 0; k < floatSlots(); ++k) swap(floatAt(i64(k), i), floatAt(i64(k), j));
  for (size_t k = 0; k < dimensionSlots(); ++k) swap(dimensionAt(i64(k), i), dimensionAt(i64(k), j));
  for (size_t k = 0; k < refSlots(); ++k) swap(refAt(i64(k), i), refAt(i64(k), j));
  for (size_t k = 0; k < collSlots(); ++k) swap(collAt(i64(k), i), collAt(i64(k), j));
  swap(systemAt(i), systemAt(j));
  const Flag pi = passiveAt(i);
  const Flag pj = passiveAt(j);
  swap(passiveAt(i), passiveAt(j));
  // The archetype's PassiveCount is unchanged; a segment that gains the passive row gains its
  // unit of passiveCount from the one that loses it.
  if (segmented && pi != pj && (i >> segShift) != (j >> segShift)) {
    const size_t from = sz((pi != 0 ? i : j) >> segShift);
    const size_t to = sz((pi != 0 ? j : i) >> segShift);
    --SegMeta[from].passiveCount;
    ++SegMeta[to].passiveCount;
  }
}

void Archetype::RecomputePassiveCount() {
  int64_t n = 0;
  if (segmented) {
    for (const segMeta& m : SegMeta) n += m.passiveCount;
  } else {
    for (const Flag f : Passive) n += f != 0 ? 1 : 0;
  }
  PassiveCount = n;
}

std::span<const std::string> Archetype::DimensionValues() const {
  if (dimReg == nullptr) return {};
  return dimReg->Values();
}

std::string Archetype::resolveDimension(DimensionIdx index) const {
  if (dimReg != nullptr) {
    if (const auto text = dimReg->Resolve(index)) return std::string(*text);
  }
  return printfmt::Sprintf("dim#%d", index);
}

}  // namespace ot::store
