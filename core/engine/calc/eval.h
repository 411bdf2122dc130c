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
#include "core/engine/calc/builtin.h"
#include "core/engine/calc/call.h"
#include "core/engine/calc/draw.h"
#include "core/engine/calc/numeric.h"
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

inline Answer Failed(Outcome outcome) { return Answer{.Value = {}, .Outcome = outcome}; }

// An index into the stack, as wide as a pointer: the loops keep the stack pointer in a
// register and index with it directly, without widening it at every operation.
using Slot = int64_t;

// The value stack of one evaluation as three plain arrays, one member of ExprValue each. A
// push stores the members one by one and a read loads only the members it needs: copying a
// whole ExprValue through memory right after writing its members costs a store-forwarding
// stall per operation. The slots are left uninitialised; only slots below the stack pointer
// are ever read.
struct Stack {
  static constexpr int kSlots = 16;
  bool Float[kSlots];
  int64_t I[kSlots];
  double F[kSlots];

  model::ExprValue At(Slot k) const { return model::ExprValue{.Float = Float[k], .I = I[k], .F = F[k]}; }
  double AsFloat(Slot k) const { return Float[k] ? F[k] : static_cast<double>(I[k]); }
  bool NonZero(Slot k) const { return Float[k] ? F[k] != 0 : I[k] != 0; }
  void Set(Slot k, bool is_float, int64_t i, double f) {
    Float[k] = is_float;
    I[k] = i;
    F[k] = f;
  }
  // A value of the kind slot k already holds: its members, the flag left as it is.
  void SetValue(Slot k, int64_t i, double f) {
    I[k] = i;
    F[k] = f;
  }
};

// The pure builtin `fn` on the `argc` values at the stack's `base`. Out of line: calls are
// the rare path of the loop.
[[gnu::noinline]] Answer CallOnStack(const Stack& stack, Slot base, const model::ExprOp& op);
// The random builtin of `op` with the first of the `argc` values at `base`.
[[gnu::noinline]] Answer DrawOnStack(ot::random::Pcg* rng, const Stack& stack, Slot base, const model::ExprOp& op);

// The add, sub or mul of two values, at least one a float: floats both.
inline double FloatArith(ExprOpCode code, double x, double y) {
  switch (code) {
    case ExprOpCode::kAdd:
      return x + y;
    case ExprOpCode::kSub:
      return x - y;
    default:
      return x * y;
  }
}

// The exact int result of add, sub or mul in *r; false when it does not fit in 64 bits.
inline bool ExactInt(ExprOpCode code, int64_t a, int64_t b, int64_t* r) {
  switch (code) {
    case ExprOpCode::kAdd:
      return !__builtin_add_overflow(a, b, r);
    case ExprOpCode::kSub:
      return !__builtin_sub_overflow(a, b, r);
    default:
      return !__builtin_mul_overflow(a, b, r);
  }
}

// One of the six comparisons of a and b.
template <class T>
inline bool Holds(ExprOpCode code, T a, T b) {
  switch (code) {
    case ExprOpCode::kLt:
      return a < b;
    case ExprOpCode::kLe:
      return a <= b;
    case ExprOpCode::kGt:
      return !(a < b) && !(a == b);
    case ExprOpCode::kGe:
      return !(a < b);
    case ExprOpCode::kEq:
      return a == b;
    default:
      return a != b;
  }
}

// One of the six comparisons: as floats when either value is one, else as ints; int 1 or 0.
// Any other code is unsupported.
inline Answer Compare(model::ExprOpCode code, model::ExprValue a, model::ExprValue b) {
  const auto c = static_cast<ExprOpCode>(code);
  if (c < ExprOpCode::kLt || c > ExprOpCode::kNe) return Failed(Outcome::kUnsupported);
  const bool r = a.Float || b.Float ? Holds(c, AsFloat(a), AsFloat(b)) : Holds(c, a.I, b.I);
  return Answer{.Value = {.Float = false, .I = r ? 1 : 0}};
}

}  // namespace eval_detail

namespace eval_detail {

// The value pushed last (in slot `last`, -1 when nothing was pushed: the int zero) with ok.
inline Answer Result(const Stack& stack, Slot last) {
  if (last < 0) return Answer{};
  return Answer{.Value = stack.At(last), .Outcome = Outcome::kOK};
}

// Pushes an answer from a source or a builtin: its outcome, then its finiteness, then the room
// on the stack decide.
[[gnu::always_inline]] inline Outcome PushAnswer(Stack& stack, Slot& sp, Slot& last, const Answer& got) {
  if (got.Outcome != Outcome::kOK) [[unlikely]]
    return got.Outcome;
  if (got.Value.Float && !FiniteFloat(got.Value.F)) [[unlikely]]
    return Outcome::kNonFinite;
  if (sp >= Stack::kSlots) [[unlikely]]
    return Outcome::kUnsupported;
  stack.Set(sp, got.Value.Float, got.Value.I, got.Value.F);
  last = sp++;
  return Outcome::kOK;
}

// Runs one operation that is not a jump on the stack: kOK once its value is pushed, else the outcome
// that ends the evaluation. A jump code here is unsupported (the caller moves the counter).
template <OperandSource S>
[[gnu::always_inline]] inline Outcome Step(const model::ExprOp& op, Stack& stack, Slot& sp, Slot& last,
                                           const Registers* regs, S& src) {
  const auto code = static_cast<ExprOpCode>(op.Code);
  switch (code) {
    case ExprOpCode::kPushConst: {  // the operation's constant
      const model::ExprValue& c = op.Const;
      if (c.Float && !FiniteFloat(c.F)) [[unlikely]]
        return Outcome::kNonFinite;
      if (sp >= Stack::kSlots) [[unlikely]]
        return Outcome::kUnsupported;
      stack.Set(sp, c.Float, c.I, c.F);
      last = sp++;
      return Outcome::kOK;
    }
    case ExprOpCode::kPushField: {  // an own field from its register, read as the op's kind
      if (regs == nullptr) [[unlikely]]
        return Outcome::kNoValue;
      if (op.Reg >= regs->size()) [[unlikely]]
        return Outcome::kUnsupported;
      const uint64_t bits = (*regs)[op.Reg];
      const bool is_float = op.Kind == model::ExprKind::kFloat;
      if (is_float && !FiniteFloat(std::bit_cast<double>(bits))) [[unlikely]]
        return Outcome::kNonFinite;
      if (sp >= Stack::kSlots) [[unlikely]]
        return Outcome::kUnsupported;
      if (is_float) {
        stack.Set(sp, true, 0, std::bit_cast<double>(bits));
      } else {
        stack.Set(sp, false, static_cast<int64_t>(bits), 0);
      }
      last = sp++;
      return Outcome::kOK;
    }
    case ExprOpCode::kPushAge:  // the entity's age, from the source
      return PushAnswer(stack, sp, last, src.Age(op));
    case ExprOpCode::kPushPath:     // a value along a reference path, from the source
    case ExprOpCode::kPushPathAge:  // the age of the entity a path reaches, from the source
      return PushAnswer(stack, sp, last, src.Path(op));
    case ExprOpCode::kPushPayload:  // a key of the handled message, from the source
      return PushAnswer(stack, sp, last, src.Payload(op));
    case ExprOpCode::kNeg: {  // negation; the smallest int overflows
      if (sp < 1) [[unlikely]]
        return Outcome::kUnsupported;
      const Slot k = sp - 1;
      if (stack.Float[k]) {
        stack.Set(k, true, 0, -stack.F[k]);  // finite stays finite
      } else if (stack.I[k] == INT64_MIN) [[unlikely]] {
        return Outcome::kOverflow;
      } else {
        stack.Set(k, false, -stack.I[k], 0);
      }
      last = k;
      return Outcome::kOK;
    }
    case ExprOpCode::kAdd:    // a + b
    case ExprOpCode::kSub:    // a - b
    case ExprOpCode::kMul: {  // a * b: floats when either value is one, else exact ints
      if (sp < 2) [[unlikely]]
        return Outcome::kUnsupported;
      const Slot k = sp - 2;
      if (!stack.Float[k] && !stack.Float[k + 1]) {
        int64_t r = 0;
        if (!ExactInt(code, stack.I[k], stack.I[k + 1], &r)) [[unlikely]]
          return Outcome::kOverflow;
        stack.Set(k, false, r, 0);
      } else {
        const double r = FloatArith(code, stack.AsFloat(k), stack.AsFloat(k + 1));
        if (!FiniteFloat(r)) [[unlikely]]
          return Outcome::kNonFinite;
        stack.Set(k, true, 0, r);
      }
      sp = k + 1;
      last = k;
      return Outcome::kOK;
    }
    case ExprOpCode::kDiv: {  // float a / b; a zero b of either sign is divide_by_zero
      if (sp < 2) [[unlikely]]
        return Outcome::kUnsupported;
      const Slot k = sp - 2;
      const double b = stack.AsFloat(k + 1);
      if (b == 0) [[unlikely]]
        return Outcome::kDivideByZero;
      const double r = stack.AsFloat(k) / b;
      if (!FiniteFloat(r)) [[unlikely]]
        return Outcome::kNonFinite;
      stack.Set(k, true, 0, r);
      sp = k + 1;
      last = k;
      return Outcome::kOK;
    }
    case ExprOpCode::kCall: {  // a pure builtin on the top Argc values, first deepest
      if (op.Argc < 0 || op.Argc > sp) [[unlikely]]
        return Outcome::kUnsupported;
      if (op.Func == kExprFuncMod && op.Argc == 2 && !stack.Float[sp - 2] && !stack.Float[sp - 1]) {
        // The mod of two ints, the common builtin of conditions, without the call.
        const Slot k = sp - 2;
        if (stack.I[k + 1] == 0) [[unlikely]]
          return Outcome::kDivideByZero;
        stack.Set(k, false, FlooredIntMod(stack.I[k], stack.I[k + 1]), 0);
        sp = k + 1;
        last = k;
        return Outcome::kOK;
      }
      if ((op.Func == kExprFuncMax || op.Func == kExprFuncMin) && op.Argc == 2) {
        // min and max of two values, as Min and Max answer them, without the call: two ints
        // give the one chosen as it stands, else a float of both as floats.
        const Slot k = sp - 2;
        const bool max = op.Func == kExprFuncMax;
        if (!stack.Float[k] && !stack.Float[k + 1]) {
          const bool second = max == (stack.I[k] < stack.I[k + 1]);
          if (second) stack.Set(k, false, stack.I[k + 1], stack.F[k + 1]);
        } else {
          const double a = stack.AsFloat(k);
          const double b = stack.AsFloat(k + 1);
          stack.Set(k, true, 0, max ? (a < b ? b : a) : (a < b ? a : b));
        }
        sp = k + 1;
        last = k;
        return Outcome::kOK;
      }
      sp -= op.Argc;
      return PushAnswer(stack, sp, last, CallOnStack(stack, sp, op));
    }
    case ExprOpCode::kCallEnv: {  // an environment builtin, answered by the source
      if (op.Argc < 0 || op.Argc > sp) [[unlikely]]
        return Outcome::kUnsupported;
      sp -= op.Argc;
      const model::ExprValue first = op.Argc >= 1 ? stack.At(sp) : model::ExprValue{};
      const model::ExprValue second = op.Argc >= 2 ? stack.At(sp + 1) : model::ExprValue{};
      return PushAnswer(stack, sp, last, src.Env(op, first, second));
    }
    case ExprOpCode::kLt:    // a < b
    case ExprOpCode::kLe:    // a <= b
    case ExprOpCode::kGt:    // a > b
    case ExprOpCode::kGe:    // a >= b
    case ExprOpCode::kEq:    // a == b
    case ExprOpCode::kNe: {  // a != b: as floats when either value is one, else as ints
      if (sp < 2) [[unlikely]]
        return Outcome::kUnsupported;
      const Slot k = sp - 2;
      const bool r = stack.Float[k] || stack.Float[k + 1] ? Holds(code, stack.AsFloat(k), stack.AsFloat(k + 1))
                                                          : Holds(code, stack.I[k], stack.I[k + 1]);
      stack.Set(k, false, r ? 1 : 0, 0);
      sp = k + 1;
      last = k;
      return Outcome::kOK;
    }
    case ExprOpCode::kToFloat: {  // the top value as float
      if (sp < 1) [[unlikely]]
        return Outcome::kUnsupported;
      const Slot k = sp - 1;
      stack.Set(k, true, 0, stack.AsFloat(k));  // every int converts to a finite float
      last = k;
      return Outcome::kOK;
    }
    case ExprOpCode::kCallRand: {  // a draw from the source's stream with the first argument
      if (op.Argc < 0 || op.Argc > sp) [[unlikely]]
        return Outcome::kUnsupported;
      sp -= op.Argc;
      return PushAnswer(stack, sp, last, DrawOnStack(src.Rand(), stack, sp, op));
    }
    case ExprOpCode::kPushCell:  // the cell being evaluated, from the source
      return PushAnswer(stack, sp, last, src.Cell(op));
    case ExprOpCode::kPushTurn:  // the current turn, from the source
      return PushAnswer(stack, sp, last, src.Turn(op));
    case ExprOpCode::kJump:        // moved by the caller
    case ExprOpCode::kJumpIfZero:  // moved by the caller
      return Outcome::kUnsupported;
  }
  return Outcome::kUnsupported;  // not an operation
}

}  // namespace eval_detail

namespace eval_detail {

// Runs the operations of `program` from `from` on, over a stack that the operations before
// `from` left: the loop of Eval, which starts at 0 on an empty stack. The run form of a program
// continues here when a value it expected to be an int turns out a float.
//
// The loop keeps the stack pointer, the operation pointer and the slot of the last push in
// locals; the jumps move the operation pointer here, every other operation is one Step.
template <OperandSource S>
Answer EvalFrom(const model::ExprProgram& program, int64_t from, Stack& stack, Slot sp, Slot last,
                const Registers* regs, S& src) {
  const model::ExprOp* const begin = program.Ops.data();
  const int64_t n = static_cast<int64_t>(program.Ops.size());
  const model::ExprOp* op = begin + from;
  const model::ExprOp* const end = begin + n;

  while (op < end) {
    const auto code = static_cast<ExprOpCode>(op->Code);
    if (code == ExprOpCode::kJump) {  // continue at a later operation; pushes nothing
      if (op->Jump <= op - begin) [[unlikely]]
        return Failed(Outcome::kUnsupported);
      if (op->Jump >= n) break;
      op = begin + op->Jump;
      continue;
    }
    if (code == ExprOpCode::kJumpIfZero) {  // pop; continue at a later operation when zero
      if (op->Jump <= op - begin || sp < 1) [[unlikely]]
        return Failed(Outcome::kUnsupported);
      --sp;
      if (stack.NonZero(sp)) {
        ++op;
      } else {
        if (op->Jump >= n) break;
        op = begin + op->Jump;
      }
      continue;
    }
    if (const Outcome o = Step(*op, stack, sp, last, regs, src); o != Outcome::kOK) [[unlikely]] {
      return Failed(o);
    }
    ++op;
  }
  return Result(stack, last);
}

}  // namespace eval_detail

// Runs `program` with its own fields in `regs` (null when the caller has none: reading an own
// field is then no_value) and the other operands from `src`. Answers the value pushed last
// with ok, or the int zero with the first outcome that is not ok. A code outside 1..25, a jump
// that does not lead forward, a builtin number that call or draw does not compute, and a
// malformed program (popping an empty stack, pushing a 17th value, a register past 15) are
// unsupported.
template <OperandSource S>
Answer Eval(const model::ExprProgram& program, const Registers* regs, S& src) {
  eval_detail::Stack stack;
  return eval_detail::EvalFrom(program, 0, stack, 0, -1, regs, src);
}

}  // namespace ot::calc
