// IntUpdate::Value inline, for the callers that evaluate an update at every step and should
// not pay a call for it (the firing of quiet events): the list's world source and the value,
// which IntUpdate::Value runs out of line for every other caller.
//
//   if (std::optional<int64_t> v = plan.ValueInline(view, frames, space)) view.WriteIntField(field, op, *v);
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "core/engine/calc/eval.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/runtime/eval/env_call.h"
#include "core/engine/runtime/eval/int_update.h"
#include "core/engine/runtime/space/world.h"

namespace ot::eval {

// The world of the reading frame answers each call as EnvCall does, read straight from it: no
// world, an unplaced location or one off the world fails, and so does a float cell.
struct IntUpdate::Source {
  static constexpr bool kWorld = true;
  static constexpr bool kUpdate = true;
  const space::World* reading;
  int64_t value = 0;

  void Failed(uint8_t, calc::Outcome) {}
  void Overflowed(uint8_t) {}
  void Take(int64_t v) { value = v; }
  bool FieldHolds(uint8_t) { return false; }  // not made in update lists
  bool DrawHolds(uint8_t) { return false; }
  // Inline at both of their operations in the list (the call alone and joined to a push).
  [[gnu::always_inline]] calc::Outcome Occupants(const IntExprOp& op, int64_t at, int64_t* n) const {
    const spatial::LocationID loc(at);
    if (reading == nullptr || !loc.Placed()) return calc::Outcome::kNoValue;
    const std::optional<int64_t> count = reading->Occupants(op.Imm, loc);
    if (!count) return calc::Outcome::kOutOfBounds;
    *n = *count;
    return calc::Outcome::kOK;
  }
  [[gnu::always_inline]] calc::Outcome Cell(const IntExprOp& op, int64_t at, int64_t* n) const {
    const spatial::LocationID loc(at);
    if (reading == nullptr || !loc.Placed()) return calc::Outcome::kNoValue;
    // A layer of bits, as a grazed one is, is read here in place: the world's read takes its
    // cells through a visit of their storage.
    if (op.Imm >= 0 && op.Imm < reading->LayerCount()) {
      const spatial::Cells& cells = reading->Layer(op.Imm).Cells;
      if (const auto* bits = std::get_if<std::shared_ptr<spatial::BitCells>>(&cells)) {
        const std::optional<int64_t> i = reading->Index(loc);
        if (!i) return calc::Outcome::kOutOfBounds;
        const auto bit = static_cast<uint64_t>(*i);
        *n = static_cast<int64_t>(((*bits)->Values[bit / 64] >> (bit % 64)) & 1);
        return calc::Outcome::kOK;
      }
    }
    const std::optional<spatial::Number> cell = reading->Read(op.Imm, loc);
    if (!cell || cell->Float) return calc::Outcome::kOutOfBounds;
    *n = cell->I;
    return calc::Outcome::kOK;
  }
};

inline std::optional<int64_t> IntUpdate::linearValue(const Linear& form, const store::RowCells& row,
                                                     const Source& src) const {
  // Both registers are field registers (LinearOf): each read alone, as the fill would load it.
  const auto reg = [&](uint8_t r) { return static_cast<int64_t>(row.Register(program_->Fields[r].Field)); };
  const IntExprOp& term = ops_[1];
  int64_t n = 0;
  const int64_t at = reg(term.Reg);
  const calc::Outcome got = term.Code == IntExprCode::kPushCell ? src.Cell(term, at, &n) : src.Occupants(term, at, &n);
  if (got != calc::Outcome::kOK) return std::nullopt;
  return linearOf(form, reg(form.reg), n);
}

inline std::optional<int64_t> IntUpdate::linearOf(const Linear& form, int64_t r, int64_t term) const {
  int64_t base = 0;
  if (__builtin_add_overflow(r, form.add, &base)) return std::nullopt;
  if (form.capped) term = std::min(term, ops_[2].Imm);
  int64_t value = 0;
  if (__builtin_mul_overflow(term, form.mul, &term) || __builtin_add_overflow(base, term, &value)) return std::nullopt;
  return value;
}

inline std::optional<int64_t> IntUpdate::CellTermValue(int64_t r, int64_t cell) const {
  return linearOf(*linear_, r, cell);
}

inline std::optional<int64_t> IntUpdate::ValueInline(const store::ArchetypeView& view, store::Frames frames,
                                                     space::Access space) const {
  const store::Frame own = frames.Reader(reads_).Own();
  if (!own.Holds(view)) return std::nullopt;
  Source src{.reading = FrameWorld(space, reads_.Other)};
  if (linear_) return linearValue(*linear_, own.Row(view), src);
  calc::Registers regs;
  for (int i = fieldRegs_; i < regsRead_; ++i) regs[static_cast<size_t>(i)] = 0;
  own.Row(view).Registers(std::span(program_->Fields).first(static_cast<size_t>(fieldRegs_)), regs.data());
  if (EvalSourcedIntConditions(ops_.data(), regs.data(), src) == 0) return std::nullopt;
  return src.value;
}

}  // namespace ot::eval
