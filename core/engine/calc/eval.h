// The evaluator: runs one compiled program against the registers of an entity and an operand
// source, and answers one value with an outcome.
//
//   Registers regs{};                          // register i: the program's Fields[i]
//   regs[0] = 41;                              // an int field holds its integer
//   regs[1] = std::bit_cast<uint64_t>(2.5);    // a float field holds its IEEE-754 bits
//   ConstSource none;
//   Answer a = Eval(program, &regs, none);     // {value, ok} or {int 0, the first failure}
//   CellAs(a.Value.Cell(), model::ValueTypeEnum::kFloat);   // the value as a float field stores it
//
// Evaluation is one forward pass over the operations with a fixed stack of 16 values: it
// allocates nothing, never loops back and stops at the first outcome that is not ok. Eval is
// a template on the operand source, so each source type gets its own copy and its operations
// are called directly. Thread safety: Eval keeps no state; concurrent evaluations are safe
// when each has its own registers and a source safe for its use.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <span>

#include "base/random/random.h"
#include "core/engine/calc/call.h"
#include "core/engine/calc/draw.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/value.h"

namespace ot::calc {

// The values of a program's own fields: register i holds entry i of the program's Fields, as
// the IEEE-754 bits for a float field and as the 64-bit integer for any other (a location
// field holds its LocationID).
using Registers = std::array<uint64_t, 16>;

// What the caller supplies for the operands the program cannot read from its registers. Each
// operation is given the ExprOp that asks (its Kind, Path, PayloadKey, Layer, ... say what is
// wanted) and answers a value with an outcome; a float answer that is not finite becomes
// non_finite when pushed. Env gets the builtin's first two arguments (the int zero for those
// it does not take). Rand gives the run's random stream, or null when there is none.
template <class S>
concept OperandSource = requires(S& s, const model::ExprOp& op, model::ExprValue a, model::ExprValue b) {
  { s.Age(op) } -> std::same_as<Answer>;
  { s.Path(op) } -> std::same_as<Answer>;
  { s.Payload(op) } -> std::same_as<Answer>;
  { s.Cell(op) } -> std::same_as<Answer>;
  { s.Turn(op) } -> std::same_as<Answer>;
  { s.Env(op, a, b) } -> std::same_as<Answer>;
  { s.Rand() } -> std::same_as<ot::random::Pcg*>;
};

// The source that knows nothing, for folding constants at load time: every operand is
// no_value and there is no random stream.
struct ConstSource {
  Answer Age(const model::ExprOp&) { return None(); }
  Answer Path(const model::ExprOp&) { return None(); }
  Answer Payload(const model::ExprOp&) { return None(); }
  Answer Cell(const model::ExprOp&) { return None(); }
  Answer Turn(const model::ExprOp&) { return None(); }
  Answer Env(const model::ExprOp&, model::ExprValue, model::ExprValue) { return None(); }
  ot::random::Pcg* Rand() { return nullptr; }

 private:
  static Answer None() { return Answer{.Value = {}, .Outcome = Outcome::kNoValue}; }
};

// A value stored into a field or layer: the value itself, or the int zero when Outcome is not
// ok.
struct CellAnswer {
  model::PayloadValue Value{};
  calc::Outcome Outcome = Outcome::kOK;
};

// `v` (an int or float typed value, as ExprValue::Cell makes it) put into a field or layer of
// value type `vt`: the same kind unchanged, an int into a float converted, anything else (a
// float into an int, any number into a dimension) the int zero with narrowing.
CellAnswer CellAs(const model::PayloadValue& v, model::ValueTypeEnum vt);

namespace eval_detail {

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

}  // namespace eval_detail

// Runs `program` with its own fields in `regs` (null when the caller has none: reading an own
// field is then no_value) and the other operands from `src`. Answers the value pushed last
// with ok, or the int zero with the first outcome that is not ok. A code outside 1..25, a jump
// that does not lead forward, a builtin number that call or draw does not compute, and a
// malformed program (popping an empty stack, pushing a 17th value, a register past 15) are
// unsupported.
template <OperandSource S>
Answer Eval(const model::ExprProgram& program, const Registers* regs, S& src) {
  using eval_detail::Failed;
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
        got = eval_detail::Arith(op.Code, stack[sp], stack[sp + 1]);
        break;
      case ExprOpCode::kDiv: {  // float a / b; a zero b of either sign is divide_by_zero
        if (sp < 2) return Failed(Outcome::kUnsupported);
        sp -= 2;
        const double b = eval_detail::AsFloat(stack[sp + 1]);
        if (b == 0) return Failed(Outcome::kDivideByZero);
        got.Value = {.Float = true, .F = eval_detail::AsFloat(stack[sp]) / b};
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
        got = eval_detail::Compare(op.Code, stack[sp], stack[sp + 1]);
        break;
      case ExprOpCode::kJump:  // continue at a later operation; pushes nothing
        if (op.Jump <= pc) return Failed(Outcome::kUnsupported);
        pc = op.Jump;
        continue;
      case ExprOpCode::kJumpIfZero:  // pop; continue at a later operation when zero
        if (op.Jump <= pc) return Failed(Outcome::kUnsupported);
        if (sp < 1) return Failed(Outcome::kUnsupported);
        --sp;
        pc = eval_detail::NonZero(stack[sp]) ? pc + 1 : op.Jump;
        continue;
      case ExprOpCode::kToFloat:  // the top value as float
        if (sp < 1) return Failed(Outcome::kUnsupported);
        --sp;
        got.Value = {.Float = true, .F = eval_detail::AsFloat(stack[sp])};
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
    if (got.Value.Float && !eval_detail::FiniteFloat(got.Value.F)) return Failed(Outcome::kNonFinite);
    if (sp >= kSlots) return Failed(Outcome::kUnsupported);
    stack[sp++] = got.Value;
    result = got.Value;
    ++pc;
  }
  return Answer{.Value = result, .Outcome = Outcome::kOK};
}

}  // namespace ot::calc
