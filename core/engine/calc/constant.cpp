#include "core/engine/calc/constant.h"

#include <algorithm>

#include "core/engine/calc/eval.h"
#include "core/engine/calc/opcode.h"

namespace ot::calc {

std::optional<model::ExprValue> Constant(const model::ExprProgram* program) {
  if (program == nullptr) return std::nullopt;
  const Answer answer = FoldConstant(*program);
  if (answer.Outcome != Outcome::kOK) return std::nullopt;
  return answer.Value;
}

Answer FoldConstant(const model::ExprProgram& program) {
  // A draw is refused before evaluating: the constant source has no stream, but a draw on a
  // branch that does not run would otherwise fold to a value.
  if (Draws(program)) return Answer{.Outcome = Outcome::kNoValue};
  // Every operand the source is asked for is no_value, and without registers so is every own
  // field: any read ends the evaluation, as does any fault.
  ConstSource nothing;
  return Eval(program, nullptr, nothing);
}

bool Draws(const model::ExprProgram& program) {
  return std::ranges::any_of(program.Ops,
                             [](const model::ExprOp& op) { return op.Code == Code(ExprOpCode::kCallRand); });
}

Want WantFor(const model::Field* field) {
  if (field != nullptr && field->Category == "location") return Want::kWantLocation;
  return Want::kWantNumber;
}

bool WritableTo(const model::ExprProgram& program, model::ValueTypeEnum vt) {
  switch (vt) {
    case model::ValueTypeEnum::kInt:
      return program.Kind != model::ExprKind::kFloat;
    case model::ValueTypeEnum::kFloat:
      return true;
    case model::ValueTypeEnum::kDimension:
    case model::ValueTypeEnum::kAbsent:
      return false;
  }
  return false;
}

}  // namespace ot::calc
