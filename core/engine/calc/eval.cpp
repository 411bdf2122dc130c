#include "core/engine/calc/eval.h"

#include <algorithm>

#include "core/engine/calc/builtin.h"

namespace ot::calc {

namespace eval_detail {

Answer CallOnStack(const Stack& stack, Slot base, const model::ExprOp& op) {
  // No builtin reads past its kMaxParams arguments, and Call refuses fewer than a builtin
  // takes: handing it min(Argc, kMaxParams) values answers as the whole Argc would.
  model::ExprValue args[kMaxParams];
  const int n = std::min(static_cast<int>(op.Argc), static_cast<int>(kMaxParams));
  for (int k = 0; k < n; ++k) args[k] = stack.At(base + k);
  return Call(op.Func, std::span<const model::ExprValue>(args, static_cast<size_t>(n)), op.Shape);
}

Answer DrawOnStack(ot::random::Pcg* rng, const Stack& stack, Slot base, const model::ExprOp& op) {
  const model::ExprValue arg = op.Argc >= 1 ? stack.At(base) : model::ExprValue{};
  return Draw(rng, op.Func, arg);
}

}  // namespace eval_detail

CellAnswer CellAs(const model::PayloadValue& v, model::ValueTypeEnum vt) {
  if (v.Kind == vt) return CellAnswer{.Value = v};
  if (v.Kind == model::ValueTypeEnum::kInt && vt == model::ValueTypeEnum::kFloat) {
    return CellAnswer{.Value = {.Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = static_cast<double>(v.I)}};
  }
  return CellAnswer{.Value = {.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1}, .Outcome = Outcome::kNarrowing};
}

}  // namespace ot::calc
