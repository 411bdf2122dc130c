#include "core/engine/runtime/eval/int_update.h"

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
  if (run == nullptr || run->Source != expr->Program.get()) return;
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
}

std::optional<int64_t> IntUpdate::Value(const store::ArchetypeView& view, store::Frames frames,
                                        space::Access space) const {
  return ValueInline(view, frames, space);
}

}  // namespace ot::eval
