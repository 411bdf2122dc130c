#include "core/engine/runtime/eval/int_expr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/opcode.h"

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

// The builtin of one argument that the call of `op` (an environment call when `env`) makes,
// or none for an operation that makes no such call.
std::optional<model::ExprFunc> calledBuiltin(const calc::RunProgram& run, const calc::RunOp& op, bool env) {
  if (op.Code != (env ? RunCode::kEnvI : RunCode::kGeneric)) return std::nullopt;
  if (op.Aux < 0 || static_cast<size_t>(op.Aux) >= run.Source->Ops.size()) return std::nullopt;
  const model::ExprOp& call = run.Source->Ops[static_cast<size_t>(op.Aux)];
  const auto code = static_cast<calc::ExprOpCode>(call.Code);
  if (code != (env ? calc::ExprOpCode::kCallEnv : calc::ExprOpCode::kCall) || call.Argc != 1) return std::nullopt;
  return call.Func;
}

// Whether `op` is a num_occupants call of one location, the value on top, which answers an int.
bool isOccupantsCall(const calc::RunProgram& run, const calc::RunOp& op) {
  return calledBuiltin(run, op, true) == calc::kExprFuncNumOccupants;
}

// The machine whose counts a kEnvCountSum adds up (its num_occupants call follows the first
// neighbour call), when it names one that fits kOccupantsSum.
std::optional<int64_t> summedMachine(const calc::RunProgram& run, const calc::RunOp& op) {
  const auto call = static_cast<size_t>(op.Aux) + 1;
  if (op.Aux < 0 || call >= run.Source->Ops.size()) return std::nullopt;
  const int64_t machine = run.Source->Ops[call].Machine;
  if (machine < 0 || machine > int64_t{UINT32_MAX}) return std::nullopt;
  return machine;
}

// The second entry of a kOccupantsSums, when the kEnvCountSum at `at` is followed by one of
// the same register and neighbours and the int addition or subtraction of the two.
std::optional<IntExprOp> joinedSum(const calc::RunProgram& run, size_t at) {
  if (at + 2 >= run.Ops.size()) return std::nullopt;
  const calc::RunOp& first = run.Ops[at];
  const calc::RunOp& next = run.Ops[at + 1];
  const RunCode join = run.Ops[at + 2].Code;
  if (next.Code != RunCode::kEnvCountSum || next.A != first.A || next.Cmp != first.Cmp || next.Imm != first.Imm ||
      (join != RunCode::kAddIIS && join != RunCode::kSubIIS)) {
    return std::nullopt;
  }
  const std::optional<int64_t> machine = summedMachine(run, next);
  if (!machine) return std::nullopt;
  return IntExprOp{.Code = join == RunCode::kAddIIS ? IntExprCode::kAddS : IntExprCode::kSubS, .Imm = *machine};
}

// The float division of an int by a non-zero int constant below 2^53, the division that
// kFloorDivC takes with the floor after it.
bool isExactIntDivision(const calc::RunOp& op) {
  constexpr int64_t kExact = int64_t{1} << 53;
  const auto divisor = static_cast<int64_t>(op.Imm);
  return op.Code == RunCode::kDivFC &&
         (op.Conv & (calc::kConvLeftInt | calc::kConvRightInt)) == (calc::kConvLeftInt | calc::kConvRightInt) &&
         divisor != 0 && divisor > -kExact && divisor < kExact;
}

// The operation of an update list that the run operations from `at` make, with how many it
// takes and the change of depth; none when they make none.
struct UpdateTranslation {
  IntExprOp op;
  size_t taken = 1;
  int depth = 0;
};
std::optional<UpdateTranslation> updateTranslation(const calc::RunProgram& run, size_t at) {
  const calc::RunOp& op = run.Ops[at];
  if (const std::optional<model::ExprFunc> env = calledBuiltin(run, op, true)) {
    const model::ExprOp& call = run.Source->Ops[static_cast<size_t>(op.Aux)];
    if (*env == calc::kExprFuncNumOccupants) {
      return UpdateTranslation{.op = {.Code = IntExprCode::kOccupants, .Imm = call.Machine}};
    }
    if (*env == calc::kExprFuncCellValue)
      return UpdateTranslation{.op = {.Code = IntExprCode::kCell, .Imm = call.Layer}};
    return std::nullopt;
  }
  if (op.Code == RunCode::kMinMaxII) {
    const IntExprCode code = (op.Conv & calc::kConvMax) != 0 ? IntExprCode::kMaxS : IntExprCode::kMinS;
    return UpdateTranslation{.op = {.Code = code}, .depth = -1};
  }
  if (isExactIntDivision(op) && at + 1 < run.Ops.size() &&
      calledBuiltin(run, run.Ops[at + 1], false) == calc::kExprFuncFloor) {
    return UpdateTranslation{.op = {.Code = IntExprCode::kFloorDivC, .Imm = static_cast<int64_t>(op.Imm)}, .taken = 2};
  }
  return std::nullopt;
}

// The pair of update list operations `first` and `second` as one, or none where no operation
// does both.
std::optional<IntExprOp> joinedUpdatePair(const IntExprOp& first, const IntExprOp& second) {
  const auto joined = [&](IntExprCode code, uint8_t reg, int64_t imm) {
    return IntExprOp{.Code = code, .Reg = reg, .Imm = imm};
  };
  if (first.Code == IntExprCode::kPushR && second.Code == IntExprCode::kCell)
    return joined(IntExprCode::kPushCell, first.Reg, second.Imm);
  if (first.Code == IntExprCode::kPushR && second.Code == IntExprCode::kOccupants)
    return joined(IntExprCode::kPushOccupants, first.Reg, second.Imm);
  if (first.Code == IntExprCode::kPushC && second.Code == IntExprCode::kMinS)
    return joined(IntExprCode::kMinC, 0, first.Imm);
  if (first.Code == IntExprCode::kPushC && second.Code == IntExprCode::kMaxS)
    return joined(IntExprCode::kMaxC, 0, first.Imm);
  if (first.Code == IntExprCode::kMulC && second.Code == IntExprCode::kAddS)
    return joined(IntExprCode::kMulAddS, 0, first.Imm);
  if (first.Code == IntExprCode::kLoadR && second.Code == IntExprCode::kAddC)
    return joined(IntExprCode::kLoadAddC, first.Reg, second.Imm);
  // x - c as x + -c: the same int, and it overflows alike, for every c but the smallest.
  if (first.Code == IntExprCode::kLoadR && second.Code == IntExprCode::kSubC && second.Imm != INT64_MIN)
    return joined(IntExprCode::kLoadAddC, first.Reg, -second.Imm);
  return std::nullopt;
}

// The update list with its joinable pairs made one: a list has no jumps within it, so nothing
// points at the operations that go.
std::vector<IntExprOp> joinUpdatePairs(const std::vector<IntExprOp>& ops) {
  std::vector<IntExprOp> out;
  out.reserve(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    if (i + 1 < ops.size()) {
      if (const std::optional<IntExprOp> joined = joinedUpdatePair(ops[i], ops[i + 1])) {
        out.push_back(*joined);
        ++i;
        continue;
      }
    }
    out.push_back(ops[i]);
  }
  return out;
}

// AppendIntExpr, with the update lists' operations when `update`.
bool appendIntExpr(const calc::RunProgram& run, std::vector<IntExprOp>& out, std::optional<uint8_t> occupantsOf,
                   bool update) {
  if (!run.Lowered || run.Ops.empty()) return false;
  std::vector<IntExprOp> ops;
  ops.reserve(run.Ops.size());
  int depth = 0;  // the values on the stack before the operation, the top among them
  // Per value on the stack, the operation that pushed it when it is a constant left as pushed,
  // else -1: a product of such a constant and the value above it multiplies by the constant.
  std::vector<int> constAt;
  for (size_t at = 0; at < run.Ops.size(); ++at) {
    const calc::RunOp& op = run.Ops[at];
    if (update) {
      if (const std::optional<UpdateTranslation> t = updateTranslation(run, at)) {
        // Each takes the top, and a pair of values pops one.
        if (depth < 1 - t->depth) return false;
        depth += t->depth;
        constAt.resize(static_cast<size_t>(depth));
        constAt.back() = -1;
        ops.push_back(t->op);
        at += t->taken - 1;
        continue;
      }
    } else if (occupantsOf && isOccupantsCall(run, op)) {
      if (depth < 1) return false;
      const model::ExprOp& call = run.Source->Ops[static_cast<size_t>(op.Aux)];
      ops.push_back({.Code = IntExprCode::kOccupants, .Reg = *occupantsOf, .Imm = call.Machine});
      constAt.back() = -1;
      continue;
    } else if (occupantsOf && op.Code == RunCode::kEnvCountSum) {
      const std::optional<int64_t> machine = summedMachine(run, op);
      if (!machine || depth >= 16) return false;
      // The location's register is pushed as the run form reads it, as an int.
      ops.push_back({.Code = depth > 0 ? IntExprCode::kPushR : IntExprCode::kLoadR, .Reg = op.A});
      ops.push_back({.Code = IntExprCode::kOccupantsSum,
                     .Reg = op.Cmp,
                     .Pass = static_cast<uint32_t>(*machine),
                     .Imm = static_cast<int64_t>(op.Imm)});
      ++depth;
      constAt.push_back(-1);
      if (const std::optional<IntExprOp> second = joinedSum(run, at)) {
        ops.back().Code = IntExprCode::kOccupantsSums;
        ops.push_back(*second);
        at += 2;
      }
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
        constAt.push_back(t->operand == Operand::kConst ? static_cast<int>(ops.size()) : -1);
        break;
      case Operand::kOnStack:
        --depth;
        if (made.Code == IntExprCode::kMulS && depth >= 1 && constAt[static_cast<size_t>(depth - 1)] >= 0) {
          // c * x as x * c: the same product and the same overflow, one push and pop fewer.
          const auto c = static_cast<size_t>(constAt[static_cast<size_t>(depth - 1)]);
          made = {.Code = IntExprCode::kMulC, .Imm = ops[c].Imm};
          // The push of x after the constant now finds the stack as the constant did.
          if (ops[c].Code == IntExprCode::kLoadC) {
            ops[c + 1].Code = ops[c + 1].Code == IntExprCode::kPushR ? IntExprCode::kLoadR : IntExprCode::kLoadC;
          }
          ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(c));
        }
        break;
      case Operand::kOnReg:
      case Operand::kOnConst:
      case Operand::kNone:
        break;
    }
    // Lowering checked every depth; a form that would leave the top empty is not made.
    if (depth < 1 || depth > 16) return false;
    constAt.resize(static_cast<size_t>(depth));
    if (t->operand != Operand::kReg && t->operand != Operand::kConst) constAt.back() = -1;
    ops.push_back(made);
  }
  if (update) ops = joinUpdatePairs(ops);
  out.insert(out.end(), ops.begin(), ops.end());
  return true;
}

}  // namespace

bool AppendIntExpr(const calc::RunProgram& run, std::vector<IntExprOp>& out, std::optional<uint8_t> occupantsOf) {
  return appendIntExpr(run, out, occupantsOf, false);
}

bool AppendIntUpdateExpr(const calc::RunProgram& run, std::vector<IntExprOp>& out) {
  return appendIntExpr(run, out, std::nullopt, true);
}

std::vector<IntExprOp> JoinConditionPairs(const std::vector<IntExprOp>& ops) {
  constexpr IntExprCode kRegTests[] = {IntExprCode::kTestRegIs, IntExprCode::kTestRegIsNot,
                                       IntExprCode::kTestRegAtLeast, IntExprCode::kTestRegAtMost};
  std::vector<IntExprOp> out;
  out.reserve(ops.size());
  std::vector<uint16_t> moved(ops.size() + 1);  // per old index, the new one
  for (size_t i = 0; i < ops.size(); ++i) {
    moved[i] = static_cast<uint16_t>(out.size());
    const IntExprOp& op = ops[i];
    if (op.Code == IntExprCode::kLoadR && i + 1 < ops.size()) {
      const IntExprOp& next = ops[i + 1];
      if (next.Code >= IntExprCode::kTestIs && next.Code <= IntExprCode::kTestAtMost) {
        // A register cannot overflow: the test's own check, which only names an overflow, goes.
        const auto test = static_cast<size_t>(next.Code) - static_cast<size_t>(IntExprCode::kTestIs);
        out.push_back({.Code = kRegTests[test], .Reg = op.Reg, .Fail = next.Fail, .Pass = next.Pass, .Imm = next.Imm});
        moved[i + 1] = moved[i];
        ++i;
        continue;
      }
      if (next.Code == IntExprCode::kOccupants) {
        out.push_back({.Code = IntExprCode::kLoadOccupants, .Reg = op.Reg, .Imm = next.Imm});
        moved[i + 1] = moved[i];
        ++i;
        continue;
      }
    }
    out.push_back(op);
  }
  moved[ops.size()] = static_cast<uint16_t>(out.size());
  for (IntExprOp& op : out) {
    const bool jumps = (op.Code >= IntExprCode::kTestIs && op.Code <= IntExprCode::kTestAtMost) ||
                       (op.Code >= IntExprCode::kTestRegIs && op.Code <= IntExprCode::kTestRegAtMost) ||
                       op.Code == IntExprCode::kTestField || op.Code == IntExprCode::kTestDraw;
    if (jumps) op.Fail = moved[op.Fail];
  }
  return out;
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
