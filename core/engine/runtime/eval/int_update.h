// The value of an update of an int field of the entity itself by an expression whose run form
// has an update list (int_expr.h): evaluated over one register fill in the int form, without
// the value kinds of the run form's evaluator.
//
//   IntUpdate plan(action);                       // once per run, where the state's facts are made
//   if (plan.Usable()) {
//     if (std::optional<int64_t> v = plan.Value(view, frames, space)) view.WriteIntField(field, op, *v);
//     else { /* the general update: it evaluates again and counts what failed */ }
//   }
//
// The int form reads the world and the registers only: it draws nothing and counts no fault,
// so an evaluation it cannot answer leaves nothing behind for the general one. The plan points
// into the action's program, which must outlive it; immutable once made.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/reads.h"
#include "core/engine/runtime/eval/int_expr.h"
#include "core/engine/runtime/space/access.h"
#include "core/engine/store/frame.h"
#include "core/engine/store/view.h"

namespace ot::eval {

class IntUpdate {
 public:
  IntUpdate() = default;
  // Usable when `action` updates an int field of the entity itself (no path, family, bracket or
  // layer) by an expression that keeps its run form and has an update list.
  explicit IntUpdate(const model::Action& action);

  bool Usable() const { return !ops_.empty(); }

  // The expression's value for the entity in `view`, as the run form answers it; none when
  // the int form has no answer (the own frame does not hold the row, a call failed or
  // answered no int, an int overflowed).
  std::optional<int64_t> Value(const store::ArchetypeView& view, store::Frames frames, space::Access space) const;
  // Value, inline where int_update_value.h is included.
  [[gnu::always_inline]] std::optional<int64_t> ValueInline(const store::ArchetypeView& view, store::Frames frames,
                                                            space::Access space) const;

  // A linear list whose term is a layer's cell at the location of an own field (r + c + k *
  // cell_value(layer, field), capped or not): the field, the layer and the other register's
  // field, for a caller that has the cell at hand; CellTermField is -1 for any other list.
  model::FieldIdx CellTermField() const;
  int64_t CellTermLayer() const { return ops_[1].Imm; }
  model::FieldIdx CellTermOther() const { return program_->Fields[linear_->reg].Field; }
  model::Reads Reads() const { return reads_; }
  // Value of such a list, from what the row's other register holds (`r`) and what the layer
  // holds at the location (`cell`), read by the caller as Value reads them: the same answer.
  [[gnu::always_inline]] std::optional<int64_t> CellTermValue(int64_t r, int64_t cell) const;

 private:
  // What the world operations of the list read, and where its answer goes.
  struct Source;

  // The list `r + c + k * term` (kLoadAddC or kLoadR, the term, kMulAddS, kTake), its term a
  // layer's cell or a location's occupancy count (kPushCell or kPushOccupants, ops_[1]), capped
  // by a min with a constant or not (kMinC, ops_[2]): the update of a counter by what the entity
  // finds where it stands, which the quiet firing makes at nearly every step. Evaluated without
  // the list's loop, to the same answer or none.
  struct Linear {
    uint8_t reg = 0;      // r
    bool capped = false;  // the term is capped
    int64_t add = 0;      // c
    int64_t mul = 0;      // k
  };
  // The list as a Linear, when it is one whose registers are both among the first `fieldRegs`,
  // filled from fields.
  static std::optional<Linear> LinearOf(const std::vector<IntExprOp>& ops, int fieldRegs);
  // The Linear's answer for the row `row`, its two registers read from it, as the list gives it.
  [[gnu::always_inline]] std::optional<int64_t> linearValue(const Linear& form, const store::RowCells& row,
                                                            const Source& src) const;
  // The Linear's answer from the value of its register (`r`) and its term before the cap.
  [[gnu::always_inline]] std::optional<int64_t> linearOf(const Linear& form, int64_t r, int64_t term) const;

  const model::ExprProgram* program_ = nullptr;  // its fields fill the registers
  model::Reads reads_{};
  int fieldRegs_ = 0;             // the registers filled from the program's fields
  int regsRead_ = 0;              // those past them up to here hold 0
  std::vector<IntExprOp> ops_{};  // the update list, then kEnd
  std::optional<Linear> linear_{};  // ops_ in that shape
};

}  // namespace ot::eval
