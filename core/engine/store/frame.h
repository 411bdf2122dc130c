// Reads of entity values through a frame: the read snapshot (model::Frame::kSnapshot) or the
// live values (kLive), and readers that pick the frame of the evaluated entity's own fields
// and of the entities reached from it.
//
//   store::Frame live = st.Frame(model::Frame::kLive);
//   live.ForEach("Shop", [&](model::EntityHandle h, ArchetypeView v) { total += live.Float(v, cash); });
//   store::Reader r = st.Frames().Reader({.Own = kSnapshot, .Other = kLive});
//   Found owner = r.ResolvePathTarget(h, path);      // the first hop reads h in Own, later hops in Other
//
// Frame, Frames, Reader and RowCells are two-word values passed by value. A field read is an
// index into the machine's field mapping and a column, with no lookup by name. The value type
// is not checked: pass an int field to Int, a float field to Float, a dimension field to
// Dimension. Fields, slots and rows out of range are programming errors in Int, Float,
// Dimension, Value, NextWake, DerivedAge and RowCells; the operations that take handles check
// them and give empty results. Reads run on the task of the partition that owns the entity, or
// while no run is in progress.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/model/expr.h"
#include "core/engine/model/path.h"
#include "core/engine/model/reads.h"
#include "core/engine/store/entity_store.h"

namespace ot::store {

// Several cells of one row in one frame, without repeating the archetype lookup.
class RowCells {
 public:
  RowCells(const columns* c, const std::vector<model::FieldSlot>* mapping, int64_t row)
      : c_(c), mapping_(mapping), row_(row) {}
  int64_t Int(model::FieldIdx field) const { return c_->intAt(slot(field), row_); }
  double Float(model::FieldIdx field) const { return c_->floatAt(slot(field), row_); }
  // The field as an evaluator register holds it: the IEEE-754 bits of a float field, the
  // integer of every other. The field must not be a dimension field: those have columns of their own, and expressions
  // cannot read them.
  uint64_t Register(model::FieldIdx field) const {
    const model::ExprField one{.Field = field};
    uint64_t reg = 0;
    Registers(std::span(&one, 1), &reg);
    return reg;
  }
  // regs[i] = Register(fields[i].Field) for every i. Flat columns: one load per register
  // through the set's FieldCells. Segments: see segmentRegisters.
  void Registers(std::span<const model::ExprField> fields, uint64_t* regs) const {
    if (c_->segmented) {
      segmentRegisters(fields, regs);
      return;
    }
    const columns::FieldCell* cells = c_->FieldCells.data();
    const auto row = static_cast<size_t>(row_);
    for (size_t i = 0; i < fields.size(); ++i) {
      const columns::FieldCell& f = cells[static_cast<size_t>(fields[i].Field)];
      std::memcpy(&regs[i], f.first + row * f.stride, sizeof(uint64_t));
    }
  }

 private:
  // Registers in the segmented layout: the row's segment and offset are settled once for the
  // whole fill, so that each register costs the mapping read and the loads of its column's
  // cell (the age and turn fields' cells are read through the system cells).
  void segmentRegisters(std::span<const model::ExprField> fields, uint64_t* regs) const;
  model::SlotIdx slot(model::FieldIdx field) const { return (*mapping_)[static_cast<size_t>(field)].SliceIndex; }
  const columns* c_;
  const std::vector<model::FieldSlot>* mapping_;
  int64_t row_;
};

class Frame {
 public:
  // `sel` must be snapshot or live; anything else stops the program.
  Frame(const ArchetypeEntityStore* st, model::Frame sel) : st_(st), sel_(static_cast<size_t>(sel)) {
    if (sel_ > 1) badSelector(sel_);
  }

  // The view has an archetype and its row lies in [0, the frame's TotalCount).
  bool Holds(const ArchetypeView& v) const { return v.arch != nullptr && v.row >= 0 && v.row < cols(v).TotalCount; }
  int64_t Int(const ArchetypeView& v, model::FieldIdx field) const { return cols(v).intAt(slot(v, field), v.row); }
  double Float(const ArchetypeView& v, model::FieldIdx field) const { return cols(v).floatAt(slot(v, field), v.row); }
  model::DimensionIdx Dimension(const ArchetypeView& v, model::FieldIdx field) const {
    return cols(v).dimensionAt(slot(v, field), v.row);
  }
  // The field as a typed value (Taxonomy -1); the machine's age field gives the derived age.
  model::PayloadValue Value(const ArchetypeView& v, model::FieldIdx field) const;
  RowCells Row(const ArchetypeView& v) const { return RowCells(&cols(v), &v.arch->Machine->FieldMapping, v.row); }
  int64_t NextWake(const ArchetypeView& v) const { return cols(v).nextWakeAt(v.row); }
  // Turns since the row's entry turn in this frame, counted from the archetype's CurrentTurn;
  // never below 0. The stored "Age" cell is not read. Inline, as State: every step reads both.
  int64_t DerivedAge(const ArchetypeView& v) const {
    const int64_t entry = cols(v).entryTurnAt(v.row);
    const int64_t turn = v.arch->CurrentTurn;
    return turn > entry ? turn - entry : 0;
  }

  // The row's view when the handle is readable in this frame: a known machine, 0 <= row <
  // the frame's TotalCount, and (segmented) the row's segment not retired.
  std::optional<ArchetypeView> Access(model::EntityHandle h) const {
    store::Archetype* a = inFrame(h);
    if (a == nullptr) return std::nullopt;
    return ArchetypeView{a, h.Row};
  }
  // The row's state in this frame; null when the handle is not readable.
  const model::State* State(model::EntityHandle h) const {
    const store::Archetype* a = inFrame(h);
    return a == nullptr ? nullptr : a->frames[sel_]->stateAt(h.Row);
  }
  // The reference cell of slot `slot` in this frame when the handle is readable and the cell is
  // set; the target itself is not checked.
  // Always inlined: every send to a reference looks its target up here.
  [[gnu::always_inline]] std::optional<model::EntityHandle> Reference(model::EntityHandle h, int64_t slot) const {
    const store::Archetype* a = inFrame(h);
    if (a == nullptr || slot < 0 || slot >= static_cast<int64_t>(a->Machine->ReferenceSlots.size())) {
      return std::nullopt;
    }
    const model::EntityHandle target = a->frames[sel_]->refAt(slot, h.Row);
    if (target.MachineIdx < 0) return std::nullopt;
    return target;
  }

  // Calls fn(handle, view) for the machine's rows [0, the frame's ActiveCount) in increasing
  // order; pending rows and rows of retired segments are not visited. An unknown machine
  // calls nothing.
  template <class Fn>
  void ForEach(std::string_view machine, Fn&& fn) const;
  // Calls fn(child, view) for the parent's collection entries in append order (collections
  // are read live in either frame), skipping empty handles, unknown machines, rows not active
  // in this frame and rows of retired segments.
  template <class Fn>
  void ForEachChild(model::EntityHandle parent, int64_t slot, Fn&& fn) const;

 private:
  const columns& cols(const ArchetypeView& v) const { return *v.arch->frames[sel_]; }
  static model::SlotIdx slot(const ArchetypeView& v, model::FieldIdx field) {
    return v.arch->Machine->FieldMapping[static_cast<size_t>(field)].SliceIndex;
  }
  // The archetype when the handle is readable in this frame, else null.
  store::Archetype* inFrame(model::EntityHandle h) const {
    if (st_ == nullptr) return nullptr;
    store::Archetype* a = st_->Archetype(h.MachineIdx);
    if (a == nullptr || h.Row < 0 || h.Row >= a->frames[sel_]->TotalCount || a->rowRetired(h.Row)) return nullptr;
    return a;
  }
  [[noreturn]] static void badSelector(size_t sel);

  const ArchetypeEntityStore* st_;
  size_t sel_;
};

class Reader {
 public:
  Reader(const ArchetypeEntityStore* st, model::Reads reads) : st_(st), reads_(reads) {}
  model::Reads Reads() const { return reads_; }
  store::Frame Own() const { return store::Frame(st_, reads_.Own); }
  store::Frame Other() const { return store::Frame(st_, reads_.Other); }
  store::Frames Frames() const;
  // The reader for an entity reached from the evaluated one: its own fields are then another
  // entity's fields, so both frames are this reader's Other.
  Reader Reached() const { return Reader(st_, {.Own = reads_.Other, .Other = reads_.Other}); }
  // Follows the path's reference hops from h: the first hop reads h in the Own frame, every
  // later read is in the Other frame. With no hops, h and its view in the Own frame. A hop
  // that finds an empty or unreadable reference ends the walk with not found (and one debug
  // log line); the hop's TargetMachineIdx is not compared with the target.
  Found ResolvePathTarget(model::EntityHandle h, const model::PathExpr& path) const;

 private:
  const ArchetypeEntityStore* st_;
  model::Reads reads_;
};

class Frames {
 public:
  explicit Frames(const ArchetypeEntityStore* st) : st_(st) {}
  store::Reader Reader(model::Reads reads) const { return store::Reader(st_, reads); }

 private:
  const ArchetypeEntityStore* st_;
};

inline store::Frames Reader::Frames() const { return store::Frames(st_); }

template <class Fn>
void Frame::ForEach(std::string_view machine, Fn&& fn) const {
  if (st_ == nullptr) return;
  store::Archetype* a = st_->Archetype(st_->machineIdx(machine));
  if (a == nullptr) return;
  const int64_t n = a->frames[sel_]->ActiveCount;
  // One segment-sized block at a time, so that a retired segment is skipped with one test.
  for (int64_t lo = 0; lo < n; lo += segSize) {
    if (a->rowRetired(lo)) continue;
    const int64_t hi = std::min(n, lo + segSize);
    for (int64_t row = lo; row < hi; ++row) fn(model::EntityHandle{a->idx, row}, ArchetypeView{a, row});
  }
}

template <class Fn>
void Frame::ForEachChild(model::EntityHandle parent, int64_t slot, Fn&& fn) const {
  store::Archetype* a = inFrame(parent);
  if (a == nullptr || slot < 0 || slot >= static_cast<int64_t>(a->collSlots())) return;
  // Indexes, not iterators: the function may append to this very list.
  const size_t n = a->collAt(slot, parent.Row).size();
  for (size_t i = 0; i < n; ++i) {
    const model::EntityHandle child = a->collAt(slot, parent.Row)[i];
    store::Archetype* c = st_->Archetype(child.MachineIdx);
    if (c == nullptr || child.Row < 0 || child.Row >= c->frames[sel_]->ActiveCount || c->rowRetired(child.Row)) {
      continue;
    }
    fn(child, ArchetypeView{c, child.Row});
  }
}

}  // namespace ot::store
