/*
 * Turns an update action into a flat list of integer operations once, so later evaluations only
 * fill registers and run it. The constructor refuses unsuitable actions by returning early, which
 * leaves the list empty and the plan unusable. LinearOf then looks for the r + c + k * term shape,
 * and a match sends Value past the list's loop. CellTermField tells callers whether CellTermLayer
 * and CellTermOther may be asked.
 */
#include "core/engine/runtime/eval/int_update.h"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/calc/run_program.h"
#include "core/engine/runtime/eval/int_update_value.h"

namespace ot::eval {

IntUpdate::IntUpdate(const model::Action& action) {
  if (action.Type != model::ActionType::kUpdate || action.Into != model::ValueTypeEnum::kInt || action.LayerWrite ||
      action.Path || action.ApplyAll || action.Bracket) {
    return;
  }
  const auto* expr = std::get_if<model::Expr>(&action.Value);
  if (expr == nullptr || expr->Program == nullptr) return;
  const calc::RunProgram* run = expr->Program->Run.Get();
  // Value fills registers from this program's Fields, so a run form whose Source is another
  // program is refused.
  if (run == nullptr || run->Source != expr->Program.get()) return;
  // Built in a local, so a failed append leaves ops_ empty and Usable() false.
  std::vector<IntExprOp> ops;
  if (!AppendIntUpdateExpr(*run, ops)) return;
  // The answer ends the list.
  ops.push_back({.Code = IntExprCode::kTake, .Pass = 1});
  ops.push_back({.Code = IntExprCode::kEnd});
  program_ = expr->Program.get();
  reads_ = action.Reads;
  fieldRegs_ = run->FieldRegs;
  regsRead_ = run->RegsRead;
  ops_ = std::move(ops);
  linear_ = LinearOf(ops_, fieldRegs_);
}

std::optional<IntUpdate::Linear> IntUpdate::LinearOf(const std::vector<IntExprOp>& ops, int fieldRegs) {
  // Past the end reads as kEnd, so a short list fails to match instead of being indexed out of
  // range.
  const auto code = [&](size_t i) { return i < ops.size() ? ops[i].Code : IntExprCode::kEnd; };
  // r alone is r + 0.
  if (code(0) != IntExprCode::kLoadAddC && code(0) != IntExprCode::kLoadR) return std::nullopt;
  const IntExprCode term = code(1);
  if (term != IntExprCode::kPushCell && term != IntExprCode::kPushOccupants) return std::nullopt;
  const bool capped = code(2) == IntExprCode::kMinC;
  // A cap sits at index 2 and moves the multiply to 3.
  const size_t next = capped ? 3 : 2;
  if (code(next) != IntExprCode::kMulAddS || code(next + 1) != IntExprCode::kTake ||
      code(next + 2) != IntExprCode::kEnd)
    return std::nullopt;
  // linearValue indexes the program's Fields with both registers, which holds only for those
  // filled from fields.
  if (ops[0].Reg >= fieldRegs || ops[1].Reg >= fieldRegs) return std::nullopt;
  const int64_t add = code(0) == IntExprCode::kLoadAddC ? ops[0].Imm : 0;
  return Linear{.reg = ops[0].Reg, .capped = capped, .add = add, .mul = ops[next].Imm};
}

model::FieldIdx IntUpdate::CellTermField() const {
  // linear_ is tested first because an unusable plan has no ops_[1] to read.
  if (!linear_ || ops_[1].Code != IntExprCode::kPushCell) return -1;
  return program_->Fields[ops_[1].Reg].Field;
}

std::optional<int64_t> IntUpdate::Value(const store::ArchetypeView& view, store::Frames frames,
                                        space::Access space) const {
  return ValueInline(view, frames, space);
}

}  // namespace ot::eval
