/*
 * Runs a compiled expression for one entity by loading its own fields into registers and giving
 * the evaluator an Operands object, which it calls back for everything else: age, turn, payload,
 * paths, generator and environment. The raw answer is then fitted to the type the caller wants, or
 * refused. Environment calls go to whatever world ReadingWorld holds at that moment, so such a
 * scope must be alive around the evaluation for them to have a value. Evaluable inspects a program
 * without running it.
 */
#include "core/engine/reference/expressions.h"

#include <bit>
#include <optional>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/eval_reference_test_util.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/reference/environment.h"

namespace ot::reference {
namespace {

// The operands an entity's expression reads besides its own fields.
struct Operands {
  int64_t age = 0;
  int64_t turn = 0;
  random::Pcg* rng = nullptr;
  const Envelope* msg = nullptr;
  const Reach* reach = nullptr;

  static calc::Answer None() { return {.Value = {}, .Outcome = calc::Outcome::kNoValue}; }
  calc::Answer Age(const model::ExprOp&) { return {.Value = {.Float = false, .I = age}}; }
  // The path's field of the entity it reaches, read by the operation's kind, or that entity's age.
  calc::Answer Path(const model::ExprOp& op) {
    if (!op.Path) return {.Value = {}, .Outcome = calc::Outcome::kUnsupported};
    // A null reach and a reference that leads to no entity end alike, as an unresolved path. The
    // target is dereferenced only after this check.
    const std::optional<Handle> target = reach != nullptr ? ResolvePath(*reach, *op.Path) : std::nullopt;
    if (!target) return {.Value = {}, .Outcome = calc::Outcome::kUnresolvedPath};
    const Entity& t = *EntityAt(*reach, *target);
    if (static_cast<calc::ExprOpCode>(op.Code) == calc::ExprOpCode::kPushPathAge) {
      // The age is taken at the turn held by the reach, not at the turn member that Turn answers
      // with.
      return {.Value = {.Float = false, .I = AgeOf(t, reach->Turn)}};
    }
    const reference::Cell& cell = t.Fields[static_cast<size_t>(op.Path->FieldIdx)];
    // A cell keeps its float and its integer in separate members, so the operation's kind has to
    // agree with the type of the field the path ends on.
    if (op.Kind == model::ExprKind::kFloat) return {.Value = {.Float = true, .F = cell.F}};
    return {.Value = {.Float = false, .I = cell.I}};
  }
  calc::Answer Payload(const model::ExprOp& op) {
    const PayloadAnswer a = ReadPayload(msg, op.Payload);
    if (a.Outcome != calc::Outcome::kOK) return {.Value = {}, .Outcome = a.Outcome};
    if (a.Value.Kind == model::ValueTypeEnum::kFloat) return {.Value = {.Float = true, .F = a.Value.F}};
    return {.Value = {.Float = false, .I = a.Value.I}};
  }
  // An entity's expression has no assigned cell, so this never has a value; Evaluable turns such
  // programs away unless its caller passes cells.
  calc::Answer Cell(const model::ExprOp&) { return None(); }
  calc::Answer Turn(const model::ExprOp&) { return {.Value = {.Float = false, .I = turn}}; }
  // The environment answers through the world the partition reads now; no world, no value.
  calc::Answer Env(const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
    const World* w = ReadingWorld::Current();
    return w != nullptr ? w->Call(op, x, y) : None();
  }
  random::Pcg* Rand() { return rng; }
};

}  // namespace

ExprAnswer Evaluate(const model::ExprProgram& p, const model::StateMachine& m, const Entity& e, int64_t age,
                    int64_t turn, random::Pcg* rng, const Envelope* msg, model::ValueTypeEnum wanted,
                    const Reach* reach) {
  calc::Registers regs{};
  // Register r takes the field listed at p.Fields[r], so the order of that list is the program's
  // register numbering. A float goes in by its bits, since a numeric conversion would turn 2.5
  // into 2.
  for (size_t r = 0; r < p.Fields.size() && r < regs.size(); ++r) {
    const model::FieldIdx f = p.Fields[r].Field;
    const Cell& cell = e.Fields[static_cast<size_t>(f)];
    regs[r] = m.Fields[static_cast<size_t>(f)].ValueType == model::ValueTypeEnum::kFloat
                  ? std::bit_cast<uint64_t>(cell.F)
                  : static_cast<uint64_t>(cell.I);
  }
  Operands src{.age = age, .turn = turn, .rng = rng, .msg = msg, .reach = reach};
  const calc::Answer a = calc::testing::ReferenceEval(p, &regs, src);
  if (a.Outcome != calc::Outcome::kOK) return {.Outcome = a.Outcome};
  // An int answer is wanted as a float by conversion; a float one is never an int.
  if (a.Value.Float) {
    // Even a whole float such as 2.0 is refused where an int is wanted; the conversion goes one
    // way only.
    if (wanted != model::ValueTypeEnum::kFloat) return {.Outcome = calc::Outcome::kNarrowing};
    return {.Value = {.Kind = model::ValueTypeEnum::kFloat, .F = a.Value.F}};
  }
  switch (wanted) {
    case model::ValueTypeEnum::kInt:
      return {.Value = {.Kind = model::ValueTypeEnum::kInt, .I = a.Value.I}};
    case model::ValueTypeEnum::kFloat:
      // Integers beyond 2^53 in magnitude may round here.
      return {.Value = {.Kind = model::ValueTypeEnum::kFloat, .F = static_cast<double>(a.Value.I)}};
    // No expression yields these kinds, so asking for one ends in the narrowing outcome below.
    case model::ValueTypeEnum::kDimension:
    case model::ValueTypeEnum::kAbsent:
      break;
  }
  return {.Outcome = calc::Outcome::kNarrowing};
}

// Evaluable relies on this list, so a builtin missing from it makes every program that calls it
// not evaluable.
bool EnvironmentCall(model::ExprFunc fn) {
  switch (fn) {
    case calc::kExprFuncNeighbour:
    case calc::kExprFuncCellValue:
    case calc::kExprFuncIsOpen:
    case calc::kExprFuncOutDegree:
    case calc::kExprFuncNumOccupants:
    case calc::kExprFuncCountNeighbours:
    case calc::kExprFuncSumNeighbours:
    case calc::kExprFuncLocatedAt:
    case calc::kExprFuncRowOf:
    case calc::kExprFuncColOf:
    case calc::kExprFuncEuclidean:
    case calc::kExprFuncNeighbourAt:
    case calc::kExprFuncInDegree:
    case calc::kExprFuncExitValue:
    case calc::kExprFuncFindExit:
    case calc::kExprFuncEdgeValue:
    case calc::kExprFuncPathDistance:
    case calc::kExprFuncPathDirection:
    case calc::kExprFuncPathNext:
      return true;
    default:
      return false;
  }
}

// The first operation that cannot be served settles the answer, even if a run might never reach
// it. Operations not named here, such as age, turn or payload reads, pass without a check.
bool Evaluable(const model::ExprProgram& p, bool paths, bool cells) {
  for (const model::ExprOp& op : p.Ops) {
    switch (static_cast<calc::ExprOpCode>(op.Code)) {
      case calc::ExprOpCode::kPushPath:
      case calc::ExprOpCode::kPushPathAge:
        if (!paths) return false;
        break;
      case calc::ExprOpCode::kPushCell:
        if (!cells) return false;
        break;
      case calc::ExprOpCode::kCallEnv:
        if (!EnvironmentCall(op.Func)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace ot::reference
