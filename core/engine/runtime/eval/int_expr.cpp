#include "core/engine/runtime/eval/int_expr.h"

#include <algorithm>
#include <iterator>

#include "core/engine/calc/builtin.h"

namespace ot::eval {
namespace {

using calc::RunCode;

// Where an int form operation takes its operand from, and what it does to the stack depth.
enum class Operand : uint8_t {
  kReg,    // register A; pushes
  kConst,  // the constant Imm; pushes
  kOnReg,  // register A, onto the top
  kOnConst,
  kOnStack,  // the slot below the top; pops
  kNone,     // the top alone
};

struct Translation {
  RunCode run;
  IntExprCode code;  // the pushes' code when the stack is empty; kPushR and kPushC otherwise
  Operand operand;
};

// The run operations that have an int form. Any other (floats, jumps, calls, comparisons,
// draws, generic operations) leaves the program to the run form's evaluator.
constexpr Translation kTranslations[] = {
    {RunCode::kRegI, IntExprCode::kLoadR, Operand::kReg},
    {RunCode::kPushI, IntExprCode::kLoadC, Operand::kConst},
    {RunCode::kAddIIR, IntExprCode::kAddR, Operand::kOnReg},
    {RunCode::kSubIIR, IntExprCode::kSubR, Operand::kOnReg},
    {RunCode::kMulIIR, IntExprCode::kMulR, Operand::kOnReg},
    {RunCode::kAddIIC, IntExprCode::kAddC, Operand::kOnConst},
    {RunCode::kSubIIC, IntExprCode::kSubC, Operand::kOnConst},
    {RunCode::kMulIIC, IntExprCode::kMulC, Operand::kOnConst},
    {RunCode::kAddIIS, IntExprCode::kAddS, Operand::kOnStack},
    {RunCode::kSubIIS, IntExprCode::kSubS, Operand::kOnStack},
    {RunCode::kMulIIS, IntExprCode::kMulS, Operand::kOnStack},
    {RunCode::kNegI, IntExprCode::kNeg, Operand::kNone},
    {RunCode::kModIC, IntExprCode::kModC, Operand::kOnConst},
};

// Whether `op` is a num_occupants call of one location, the value on top, which answers an int.
bool isOccupantsCall(const calc::RunProgram& run, const calc::RunOp& op) {
  if (op.Code != RunCode::kEnvI || op.Aux < 0 || static_cast<size_t>(op.Aux) >= run.Source->Ops.size()) return false;
  const model::ExprOp& call = run.Source->Ops[static_cast<size_t>(op.Aux)];
  return call.Func == calc::kExprFuncNumOccupants && call.Argc == 1;
}

}  // namespace

bool AppendIntExpr(const calc::RunProgram& run, std::vector<IntExprOp>& out, std::optional<uint8_t> occupantsOf) {
  if (!run.Lowered || run.Ops.empty()) return false;
  std::vector<IntExprOp> ops;
  ops.reserve(run.Ops.size());
  int depth = 0;  // the values on the stack before the operation, the top among them
  for (const calc::RunOp& op : run.Ops) {
    if (occupantsOf && isOccupantsCall(run, op)) {
      if (depth < 1) return false;
      ops.push_back({.Code = IntExprCode::kOccupants, .Reg = *occupantsOf, .Imm = op.Aux});
      continue;
    }
    const auto* t = std::ranges::find(kTranslations, op.Code, &Translation::run);
    if (t == std::end(kTranslations)) return false;
    IntExprOp made{.Code = t->code, .Reg = op.A, .Imm = static_cast<int64_t>(op.Imm)};
    switch (t->operand) {
      case Operand::kReg:
      case Operand::kConst:
        if (depth > 0) made.Code = t->operand == Operand::kReg ? IntExprCode::kPushR : IntExprCode::kPushC;
        ++depth;
        break;
      case Operand::kOnStack:
        --depth;
        break;
      case Operand::kOnReg:
      case Operand::kOnConst:
      case Operand::kNone:
        break;
    }
    // Lowering checked every depth; a form that would leave the top empty is not made.
    if (depth < 1 || depth > 16) return false;
    ops.push_back(made);
  }
  out.insert(out.end(), ops.begin(), ops.end());
  return true;
}

std::optional<IntExprOp> IntTest(model::Operator op, int64_t threshold, uint8_t check, uint32_t pass, uint16_t fail) {
  const IntExprOp test{.Reg = check, .Fail = fail, .Pass = pass, .Imm = threshold};
  const auto with = [&](IntExprCode code) {
    IntExprOp made = test;
    made.Code = code;
    return made;
  };
  switch (op) {
    case model::Operator::kIs:
      return with(IntExprCode::kTestIs);
    case model::Operator::kIsNot:
      return with(IntExprCode::kTestIsNot);
    case model::Operator::kAtLeast:
      return with(IntExprCode::kTestAtLeast);
    case model::Operator::kAtMost:
      return with(IntExprCode::kTestAtMost);
  }
  return std::nullopt;  // not an operator, which EvaluateInt holds unmet
}

}  // namespace ot::eval
