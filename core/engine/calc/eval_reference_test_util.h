// The evaluator as first written, kept as the reference the faster evaluators are compared
// with: differential tests run it beside Eval and EvalBlock over the same programs and inputs,
// and eval_bench measures it as the scalar "before". It copies a whole ExprValue through an
// Answer on every push and zeroes its stack on every call; its outcomes are the contract.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "core/engine/calc/eval.h"

namespace ot::calc::testing {

namespace reference_detail {

// The model's ExprValue helpers, inlined for the evaluation loop.
inline double AsFloat(model::ExprValue v) { return v.Float ? v.F : static_cast<double>(v.I); }
inline bool NonZero(model::ExprValue v) { return v.Float ? v.F != 0 : v.I != 0; }
// False for NaN and both infinities.
inline bool FiniteFloat(double f) { return std::isfinite(f); }

// The exact int result of add, sub or mul, or overflow when it does not fit in 64 bits.
inline Answer IntArith(model::ExprOpCode code, int64_t a, int64_t b) {
  int64_t r = 0;
  bool over = false;
  switch (static_cast<ExprOpCode>(code)) {
    case ExprOpCode::kAdd:
      over = __builtin_add_overflow(a, b, &r);
      break;
    case ExprOpCode::kSub:
      over = __builtin_sub_overflow(a, b, &r);
      break;
    default:
      over = __builtin_mul_overflow(a, b, &r);
      break;
  }
  if (over) return Answer{.Value = {}, .Outcome = Outcome::kOverflow};
  return Answer{.Value = {.Float = false, .I = r}};
}

// add, sub or mul: floats when either value is one, else exact ints.
inline Answer Arith(model::ExprOpCode code, model::ExprValue a, model::ExprValue b) {
  if (!a.Float && !b.Float) return IntArith(code, a.I, b.I);
  const double x = AsFloat(a);
  const double y = AsFloat(b);
  double r = 0;
  switch (static_cast<ExprOpCode>(code)) {
    case ExprOpCode::kAdd:
      r = x + y;
      break;
    case ExprOpCode::kSub:
      r = x - y;
      break;
    default:
      r = x * y;
      break;
  }
  return Answer{.Value = {.Float = true, .F = r}};
}

template <class T>
inline Answer Ordered(model::ExprOpCode code, T a, T b) {
  bool r = false;
  switch (static_cast<ExprOpCode>(code)) {
    case ExprOpCode::kLt:
      r = a < b;
      break;
    case ExprOpCode::kLe:
      r = a <= b;
      break;
    case ExprOpCode::kGt:
      r = !(a < b) && !(a == b);
      break;
    case ExprOpCode::kGe:
      r = !(a < b);
      break;
    case ExprOpCode::kEq:
      r = a == b;
      break;
    case ExprOpCode::kNe:
      r = a != b;
      break;
    default:
      return Answer{.Value = {}, .Outcome = Outcome::kUnsupported};
  }
  return Answer{.Value = {.Float = false, .I = r ? 1 : 0}};
}

// One of the six comparisons: as floats when either value is one, else as ints; int 1 or 0.
inline Answer Compare(model::ExprOpCode code, model::ExprValue a, model::ExprValue b) {
  if (a.Float || b.Float) return Ordered(code, AsFloat(a), AsFloat(b));
  return Ordered(code, a.I, b.I);
}

inline Answer Failed(Outcome outcome) { return Answer{.Value = {}, .Outcome = outcome}; }

}  // namespace reference_detail

// Runs `program` with its own fields in `regs` (null when the caller has none: reading an own
// field is then no_value) and the other operands from `src`. Answers the value pushed last
// with ok, or the int zero with the first outcome that is not ok. A code outside 1..25, a jump
// that does not lead forward, a builtin number that call or draw does not compute, and a
// malformed program (popping an empty stack, pushing a 17th value, a register past 15) are
// unsupported.
template <OperandSource S>
Answer ReferenceEval(const model::ExprProgram& program, const Registers* regs, S& src) {
  using reference_detail::Failed;
  constexpr int kSlots = 16;
  model::ExprValue stack[kSlots] = {};
  int sp = 0;  // values on the stack
  model::ExprValue result{};
  const model::ExprOp* const ops = program.Ops.data();
  const int64_t n = static_cast<int64_t>(program.Ops.size());
  int64_t pc = 0;

  while (pc < n) {
    const model::ExprOp& op = ops[pc];
    Answer got;  // what the operation pushes
    switch (static_cast<ExprOpCode>(op.Code)) {
      case ExprOpCode::kPushConst:  // the operation's constant
        got.Value = op.Const;
        break;
      case ExprOpCode::kPushField:  // an own field from its register, read as the op's kind
        if (regs == nullptr) return Failed(Outcome::kNoValue);
        if (op.Reg >= regs->size()) return Failed(Outcome::kUnsupported);
        if (op.Kind == model::ExprKind::kFloat) {
          got.Value = {.Float = true, .F = std::bit_cast<double>((*regs)[op.Reg])};
        } else {
          got.Value = {.Float = false, .I = static_cast<int64_t>((*regs)[op.Reg])};
        }
        break;
      case ExprOpCode::kPushAge:  // the entity's age, from the source
        got = src.Age(op);
        break;
      case ExprOpCode::kPushPath:     // a value along a reference path, from the source
      case ExprOpCode::kPushPathAge:  // the age of the entity a path reaches, from the source
        got = src.Path(op);
        break;
      case ExprOpCode::kPushPayload:  // a key of the handled message, from the source
        got = src.Payload(op);
        break;
      case ExprOpCode::kNeg: {  // negation; the smallest int overflows
        if (sp < 1) return Failed(Outcome::kUnsupported);
        const model::ExprValue x = stack[--sp];
        if (x.Float) {
          got.Value = {.Float = true, .F = -x.F};
        } else if (x.I == INT64_MIN) {
          return Failed(Outcome::kOverflow);
        } else {
          got.Value = {.Float = false, .I = -x.I};
        }
        break;
      }
      case ExprOpCode::kAdd:  // a + b
      case ExprOpCode::kSub:  // a - b
      case ExprOpCode::kMul:  // a * b
        if (sp < 2) return Failed(Outcome::kUnsupported);
        sp -= 2;
        got = reference_detail::Arith(op.Code, stack[sp], stack[sp + 1]);
        break;
      case ExprOpCode::kDiv: {  // float a / b; a zero b of either sign is divide_by_zero
        if (sp < 2) return Failed(Outcome::kUnsupported);
        sp -= 2;
        const double b = reference_detail::AsFloat(stack[sp + 1]);
        if (b == 0) return Failed(Outcome::kDivideByZero);
        got.Value = {.Float = true, .F = reference_detail::AsFloat(stack[sp]) / b};
        break;
      }
      case ExprOpCode::kCall: {  // a pure builtin on the top Argc values, first deepest
        if (op.Argc < 0 || op.Argc > sp) return Failed(Outcome::kUnsupported);
        sp -= static_cast<int>(op.Argc);
        got = Call(op.Func, std::span<const model::ExprValue>(stack + sp, static_cast<size_t>(op.Argc)), op.Shape);
        break;
      }
      case ExprOpCode::kCallEnv: {  // an environment builtin, answered by the source
        if (op.Argc < 0 || op.Argc > sp) return Failed(Outcome::kUnsupported);
        sp -= static_cast<int>(op.Argc);
        const model::ExprValue first = op.Argc >= 1 ? stack[sp] : model::ExprValue{};
        const model::ExprValue second = op.Argc >= 2 ? stack[sp + 1] : model::ExprValue{};
        got = src.Env(op, first, second);
        break;
      }
      case ExprOpCode::kLt:  // a < b
      case ExprOpCode::kLe:  // a <= b
      case ExprOpCode::kGt:  // a > b
      case ExprOpCode::kGe:  // a >= b
      case ExprOpCode::kEq:  // a == b
      case ExprOpCode::kNe:  // a != b
        if (sp < 2) return Failed(Outcome::kUnsupported);
        sp -= 2;
        got = reference_detail::Compare(op.Code, stack[sp], stack[sp + 1]);
        break;
      case ExprOpCode::kJump:  // continue at a later operation; pushes nothing
        if (op.Jump <= pc) return Failed(Outcome::kUnsupported);
        pc = op.Jump;
        continue;
      case ExprOpCode::kJumpIfZero:  // pop; continue at a later operation when zero
        if (op.Jump <= pc) return Failed(Outcome::kUnsupported);
        if (sp < 1) return Failed(Outcome::kUnsupported);
        --sp;
        pc = reference_detail::NonZero(stack[sp]) ? pc + 1 : op.Jump;
        continue;
      case ExprOpCode::kToFloat:  // the top value as float
        if (sp < 1) return Failed(Outcome::kUnsupported);
        --sp;
        got.Value = {.Float = true, .F = reference_detail::AsFloat(stack[sp])};
        break;
      case ExprOpCode::kCallRand: {  // a draw from the source's stream with the first argument
        if (op.Argc < 0 || op.Argc > sp) return Failed(Outcome::kUnsupported);
        sp -= static_cast<int>(op.Argc);
        const model::ExprValue arg = op.Argc >= 1 ? stack[sp] : model::ExprValue{};
        got = Draw(src.Rand(), op.Func, arg);
        break;
      }
      case ExprOpCode::kPushCell:  // the cell being evaluated, from the source
        got = src.Cell(op);
        break;
      case ExprOpCode::kPushTurn:  // the current turn, from the source
        got = src.Turn(op);
        break;
      default:  // not an operation
        return Failed(Outcome::kUnsupported);
    }
    if (got.Outcome != Outcome::kOK) return Failed(got.Outcome);
    if (got.Value.Float && !reference_detail::FiniteFloat(got.Value.F)) return Failed(Outcome::kNonFinite);
    if (sp >= kSlots) return Failed(Outcome::kUnsupported);
    stack[sp++] = got.Value;
    result = got.Value;
    ++pc;
  }
  return Answer{.Value = result, .Outcome = Outcome::kOK};
}

}  // namespace ot::calc::testing
