// The evaluator of run forms: Eval of a lowered program, one entity at a time.
//
//   const RunProgram run = Lower(program);
//   Answer a = Eval(run, &regs, source);   // the same answer as Eval(program, &regs, source)
//   Answer b = EvalKept(program, &regs, source);   // the form kept beside the program, if any
//
// The answer, the outcome and the calls made on the source are those of Eval on the compiled
// program, in the same order. A program that was not lowered, and an evaluation without
// registers of a program that reads own fields, run the compiled program itself. Thread safety
// as Eval.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <optional>

#include "core/engine/calc/cell_choice.h"
#include "core/engine/calc/eval.h"
#include "core/engine/calc/geometry.h"
#include "core/engine/calc/run_program.h"

namespace ot::calc {

// A source that reads the world at a location itself, as its Env answers neighbour(at, d),
// neighbour_at(at, i), num_occupants(op.Machine, at), cell_value(op.Layer, at) and
// count_neighbours, sum_neighbours(op.Layer, at), out_degree, row_of or col_of(at) (by
// op.Func), with the same answers and
// outcomes: the run form
// calls these where lowering saw int arguments (RunOp::A of kEnvI and kEnvF), without the
// dispatch of Env over every builtin.
template <class S>
concept LocationReadSource = requires(S& s, const model::ExprOp& op, int64_t at, int64_t d) {
  { s.ReadNeighbour(at, d) } -> std::same_as<Answer>;
  { s.ReadNeighbourAt(at, d) } -> std::same_as<Answer>;
  { s.ReadOccupants(op, at) } -> std::same_as<Answer>;
  { s.ReadCell(op, at) } -> std::same_as<Answer>;
  { s.ReadAround(op, at) } -> std::same_as<Answer>;
};

namespace run_detail {

using eval_detail::Slot;
using eval_detail::Stack;

// Where operand b of a binary run operation comes from.
enum class From { kStack, kReg, kConst };

// Operand b as an int.
template <From M>
[[gnu::always_inline]] inline int64_t RightInt(const RunOp& op, const Stack& st, Slot sp, const uint64_t* regs) {
  if constexpr (M == From::kStack) return st.I[sp - 1];
  if constexpr (M == From::kReg) return static_cast<int64_t>(regs[op.A]);
  if constexpr (M == From::kConst) return static_cast<int64_t>(op.Imm);
}

// Operand b as a float; false when it is a float register that is not finite (its push fails).
template <From M>
[[gnu::always_inline]] inline bool RightFloat(const RunOp& op, const Stack& st, Slot sp, const uint64_t* regs,
                                              double* b) {
  const bool is_int = (op.Conv & kConvRightInt) != 0;
  if constexpr (M == From::kStack) {
    *b = is_int ? static_cast<double>(st.I[sp - 1]) : st.F[sp - 1];
  } else if constexpr (M == From::kReg) {
    if (is_int) {
      *b = static_cast<double>(static_cast<int64_t>(regs[op.A]));
    } else {
      *b = std::bit_cast<double>(regs[op.A]);
      if (!eval_detail::FiniteFloat(*b)) [[unlikely]]
        return false;
    }
  } else {
    *b = is_int ? static_cast<double>(static_cast<int64_t>(op.Imm)) : std::bit_cast<double>(op.Imm);
  }
  return true;
}

// The slot of operand a: below the top when b is on the stack, else the top.
template <From M>
[[gnu::always_inline]] inline Slot LeftSlot(Slot sp) {
  return M == From::kStack ? sp - 2 : sp - 1;
}

// Leaves a result in slot k, the new top.
[[gnu::always_inline]] inline void Leave(Stack& st, Slot& sp, Slot& last, Slot k, bool is_float, int64_t i, double d) {
  st.Set(k, is_float, i, d);
  sp = k + 1;
  last = k;
}

// Leaves a result of the kind that slot k holds already, the new top: the kinds were checked
// when lowering, so the flag need not be stored again.
[[gnu::always_inline]] inline void LeaveSameKind(Stack& st, Slot& sp, Slot& last, Slot k, int64_t i, double d) {
  st.SetValue(k, i, d);
  sp = k + 1;
  last = k;
}

// Exact int add, sub or mul; operand a is an int, and so is the result in its slot.
template <From M>
[[gnu::always_inline]] inline Outcome IntOp(ExprOpCode code, const RunOp& op, Stack& st, Slot& sp, Slot& last,
                                            const uint64_t* regs) {
  const Slot k = LeftSlot<M>(sp);
  int64_t r = 0;
  if (!eval_detail::ExactInt(code, st.I[k], RightInt<M>(op, st, sp, regs), &r)) [[unlikely]]
    return Outcome::kOverflow;
  LeaveSameKind(st, sp, last, k, r, 0);
  return Outcome::kOK;
}

// Float add, sub, mul or div, the ints among a and b converted.
template <From M>
[[gnu::always_inline]] inline Outcome FloatOp(ExprOpCode code, const RunOp& op, Stack& st, Slot& sp, Slot& last,
                                              const uint64_t* regs) {
  const Slot k = LeftSlot<M>(sp);
  double b = 0;
  if (!RightFloat<M>(op, st, sp, regs, &b)) [[unlikely]]
    return Outcome::kNonFinite;
  const double a = (op.Conv & kConvLeftInt) != 0 ? static_cast<double>(st.I[k]) : st.F[k];
  double r = 0;
  if (code == ExprOpCode::kDiv) {
    if (b == 0) [[unlikely]]
      return Outcome::kDivideByZero;
    r = a / b;
  } else {
    r = eval_detail::FloatArith(code, a, b);
  }
  if (!eval_detail::FiniteFloat(r)) [[unlikely]]
    return Outcome::kNonFinite;
  Leave(st, sp, last, k, true, 0, r);
  return Outcome::kOK;
}

// A comparison without a branch: bit s of the mask of each code says whether it holds when a
// is greater than b (s 0), less (s 1) or equal (s 2). Only finite values reach it, so one of
// the three holds; the order is lt, le, gt, ge, eq, ne, as the codes run.
template <class T>
[[gnu::always_inline]] inline bool Holds(ExprOpCode code, T a, T b) {
  static constexpr uint8_t kMask[] = {0b010, 0b110, 0b001, 0b101, 0b100, 0b011};
  const int state = (a < b ? 1 : 0) | (a == b ? 2 : 0);
  return ((kMask[static_cast<int>(code) - static_cast<int>(ExprOpCode::kLt)] >> state) & 1) != 0;
}

// A comparison as ints (ints true) or as floats.
template <From M, bool kInts>
[[gnu::always_inline]] inline Outcome CmpOp(const RunOp& op, Stack& st, Slot& sp, Slot& last, const uint64_t* regs) {
  const Slot k = LeftSlot<M>(sp);
  const auto code = static_cast<ExprOpCode>(op.Cmp);
  bool r = false;
  if constexpr (kInts) {
    r = Holds(code, st.I[k], RightInt<M>(op, st, sp, regs));
  } else {
    double b = 0;
    if (!RightFloat<M>(op, st, sp, regs, &b)) [[unlikely]]
      return Outcome::kNonFinite;
    const double a = (op.Conv & kConvLeftInt) != 0 ? static_cast<double>(st.I[k]) : st.F[k];
    r = Holds(code, a, b);
  }
  Leave(st, sp, last, k, false, r ? 1 : 0, 0);
  return Outcome::kOK;
}

// A comparison, then the jump if zero that pops its answer: op moves to the next operation
// when it holds, else to run operation Aux. False when the comparison fails (its outcome in o).
template <From M, bool kInts>
[[gnu::always_inline]] inline bool CmpJumpOp(const RunOp*& op, const RunOp* begin, Stack& st, Slot& sp, Slot& last,
                                             const uint64_t* regs, Outcome& o) {
  o = CmpOp<M, kInts>(*op, st, sp, last, regs);
  if (o != Outcome::kOK) [[unlikely]]
    return false;
  --sp;
  op = st.I[sp] != 0 ? op + 1 : begin + op->Aux;
  return true;
}

// The min or max of a (below) and b on the stack, as Min and Max choose: two ints give the one
// chosen as it stands (both members), else a float of both as floats.
template <bool kInts>
[[gnu::always_inline]] inline void MinMaxOp(const RunOp& op, Stack& st, Slot& sp, Slot& last) {
  const Slot k = sp - 2;
  const bool max = (op.Conv & kConvMax) != 0;
  if constexpr (kInts) {
    const bool second = max == (st.I[k] < st.I[k + 1]);
    LeaveSameKind(st, sp, last, k, second ? st.I[k + 1] : st.I[k], second ? st.F[k + 1] : st.F[k]);
  } else {
    const double a = (op.Conv & kConvLeftInt) != 0 ? static_cast<double>(st.I[k]) : st.F[k];
    const double b = (op.Conv & kConvRightInt) != 0 ? static_cast<double>(st.I[k + 1]) : st.F[k + 1];
    Leave(st, sp, last, k, true, 0, max == (a < b) ? b : a);
  }
}

// The level of a kCellChoice's chain of `code` over its `count` kept reads `v` (finite floats),
// for a comparison other than >= and >: the max of the reads after each level, from the last
// level back, then the first level whose comparison holds. Out of line (run_eval.cpp): no
// benchmarked chain compares that way.
int LevelByMaxes(ExprOpCode code, const double* v, int count);

// The index of the first (kLast: the last) of the greatest of `count` finite floats. Without
// branches: which read is the greatest is as good as random from one entity to the next.
template <bool kLast>
[[gnu::always_inline]] inline int GreatestRead(const double* v, int count) {
  int best = 0;
  double greatest = v[0];
  for (int j = 1; j < count; ++j) {
    const bool over = kLast ? greatest <= v[j] : greatest < v[j];
    best = over ? j : best;
    greatest = greatest < v[j] ? v[j] : greatest;
  }
  return best;
}

// The level of a chain of `code` over `count` reads `v`, finite floats, whose constant the
// chain picks: each level compares its read with the max of the reads after it, as the
// chain's operations do. No level can fail, and a max answers the same value in whichever
// order it takes the reads (up to the sign of a zero, which no comparison sees).
[[gnu::always_inline]] inline int ChoiceLevel(ExprOpCode code, const double* v, int count) {
  // `a >= max(rest)` first holds at the first of the greatest reads, `a > max(rest)` at the last
  // of them: the one greater than every read after it.
  // Four reads, the neighbours of a von Neumann neighbourhood, with the count fixed: the
  // compiler unrolls the loop.
  if (code == ExprOpCode::kGe) return count == 4 ? GreatestRead<false>(v, 4) : GreatestRead<false>(v, count);
  if (code == ExprOpCode::kGt) return count == 4 ? GreatestRead<true>(v, 4) : GreatestRead<true>(v, count);
  return LevelByMaxes(code, v, count);
}

// The level of a kCellChoice's chain when every read of it has its answer in the memo (kept
// answers are finite floats, so none calls the source); -1 when some read was not kept. Out of
// line: most programs have no choice, and the loop of Eval stays small.
[[gnu::noinline]] inline int ChosenLevel(const RunOp& op, const Stack& memo, uint32_t kept) {
  const int count = op.Conv;
  const uint32_t all = ((uint32_t{1} << count) - 1) << op.Cmp;
  if ((kept & all) != all) return -1;
  return ChoiceLevel(static_cast<ExprOpCode>(op.A), memo.F + op.Cmp, count);
}

// A kCellChoice: the constant of the chosen level pushed as its push pushes it, and op past the
// chain; false (nothing done) when some read was not kept, and the chain's operations, which
// follow, run one by one.
[[gnu::always_inline]] inline bool CellChoiceOp(const RunOp*& op, const RunOp* begin, Stack& st, Slot& sp, Slot& last,
                                                const Stack& memo, uint32_t kept) {
  const int k = ChosenLevel(*op, memo, kept);
  if (k < 0) return false;
  const RunOp& push = op[(op->Imm >> (8 * k)) & 0xff];
  if (push.Code == RunCode::kPushF) {
    st.Set(sp, true, 0, std::bit_cast<double>(push.Imm));
  } else {
    st.Set(sp, false, static_cast<int64_t>(push.Imm), 0);
  }
  last = sp++;
  op = begin + op->Aux;
  return true;
}

// located_at(row, col) as the builtin answers it, its location left in slot k as a clean int.
[[gnu::always_inline]] inline Outcome LocatedAtOp(int64_t row, int64_t col, Stack& st, Slot k) {
  const std::optional<spatial::LocationID> at = GridLocation(row, col);
  if (!at) [[unlikely]]
    return Outcome::kOutOfBounds;
  st.Set(k, false, at->Value(), 0);
  return Outcome::kOK;
}
// The same out of line, for located_at of values computed on the stack: inlined as well, it
// costs the loops that inline Eval registers for their common operations (measured on the
// condition loops of the grid models).
[[gnu::noinline]] inline Outcome LocatedAtCall(int64_t row, int64_t col, Stack& st, Slot k) {
  return LocatedAtOp(row, col, st, k);
}

// The compiled program from operation `from` on, over the stack the run form left: where an
// environment call expected to answer an int answered a float. Out of line and cold, so that
// the loop of Eval stays small.
template <OperandSource S>
[[gnu::noinline, gnu::cold]] Answer ContinueCompiled(const RunProgram& run, int64_t from, Stack& st, Slot sp, Slot last,
                                                     const Registers* regs, S& src) {
  return eval_detail::EvalFrom(*run.Source, from, st, sp, last, regs, src);
}

// An environment call on the top Argc values, first deepest, as Eval's Step runs it; lowering
// checked that the stack holds them.
template <OperandSource S>
[[gnu::always_inline]] inline Outcome EnvOnStack(const model::ExprOp& op, Stack& st, Slot& sp, Slot& last, S& src) {
  sp -= op.Argc;
  const model::ExprValue first = op.Argc >= 1 ? st.At(sp) : model::ExprValue{};
  const model::ExprValue second = op.Argc >= 2 ? st.At(sp + 1) : model::ExprValue{};
  return eval_detail::PushAnswer(st, sp, last, src.Env(op, first, second));
}

// EnvOnStack out of line, for a source whose common reads are direct: the calls left to Env
// are the rarer builtins, and the loop of Eval stays small.
template <OperandSource S>
[[gnu::noinline]] Outcome EnvOnStackOutOfLine(const model::ExprOp& op, Stack& st, Slot& sp, Slot& last, S& src) {
  return EnvOnStack(op, st, sp, last, src);
}

// The direct read `read` (kReadNeighbour, ...) of the call `op` on the ints on top, first
// deepest, its answer pushed as EnvOnStack pushes the call's.
template <LocationReadSource S>
[[gnu::always_inline]] inline Outcome ReadOnStack(uint8_t read, const model::ExprOp& op, Stack& st, Slot& sp,
                                                  Slot& last, S& src) {
  if (read == kReadNeighbour) {
    sp -= 2;
    return eval_detail::PushAnswer(st, sp, last, src.ReadNeighbour(st.I[sp], st.I[sp + 1]));
  }
  if (read == kReadNeighbourAt) {
    sp -= 2;
    return eval_detail::PushAnswer(st, sp, last, src.ReadNeighbourAt(st.I[sp], st.I[sp + 1]));
  }
  --sp;
  const int64_t at = st.I[sp];
  if (read == kReadOccupants) return eval_detail::PushAnswer(st, sp, last, src.ReadOccupants(op, at));
  if (read == kReadCell) return eval_detail::PushAnswer(st, sp, last, src.ReadCell(op, at));
  return eval_detail::PushAnswer(st, sp, last, src.ReadAround(op, at));
}

}  // namespace run_detail

// A source that answers num_occupants(occupants.Machine, neighbour(x, y)) in one call, with the
// answer its Env gives for the two calls in turn.
template <class S>
concept NeighbourOccupantsSource = requires(S& s, const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
  { s.NeighbourOccupants(op, x, y) } -> std::same_as<Answer>;
};

// A source that answers the sum of num_occupants(occupants.Machine, neighbour(x, d)) over
// `count` directions d in one call (directions packed kDirectionBits each, the first lowest):
// the sum of the answers NeighbourOccupants gives in turn, or the outcome of the first that
// fails.
template <class S>
concept NeighbourCountSumSource = requires(S& s, const model::ExprOp& op, model::ExprValue x, uint64_t directions,
                                           int count) {
  { s.NeighbourOccupantsSum(op, x, directions, count) } -> std::same_as<Answer>;
};

// A source that answers cell_value(read.Layer, neighbour(x, y)) in one call, with the answer its
// Env gives for the two calls in turn, and the same answer for the same read throughout one
// evaluation (nothing writes the world meanwhile): the run form asks once for a read its
// program repeats.
template <class S>
concept NeighbourCellSource = requires(S& s, const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
  { s.NeighbourCell(op, x, y) } -> std::same_as<Answer>;
};

// A NeighbourCellSource that also reads cell_value(read.Layer, neighbour(x, d)) for `count`
// directions d (packed kDirectionBits each, the first lowest) in one call, handing put(k, a)
// the answer a that NeighbourCell gives for the k-th, in turn. The run form asks it for the
// reads ahead of a stretch of them (kCellReads) and keeps the answers that the reads would go
// on with; a read whose answer it did not keep asks NeighbourCell where the program reads it.
template <class S>
concept NeighbourCellsSource = NeighbourCellSource<S> &&
    requires(S& s, const model::ExprOp& op, model::ExprValue x, uint64_t directions, int count,
             void (*put)(int, const Answer&)) {
  { s.NeighbourCells(op, x, directions, count, put) } -> std::same_as<void>;
};

// Runs the run form of a program: the answer of Eval(*run.Source, regs, src). Inline where it
// is called, as the loop of the caller's evaluations.
template <OperandSource S>
[[gnu::always_inline]] inline Answer Eval(const RunProgram& run, const Registers* regs, S& src) {
  if (!run.Lowered) return Eval(*run.Source, regs, src);
  if (regs == nullptr) {
    // Without registers, reading an own field fails as Eval says; a program that reads none
    // runs its run form over registers nothing reads.
    if (run.ReadsFields) return Eval(*run.Source, regs, src);
    static constexpr Registers kUnread{};
    regs = &kUnread;
  }
  using run_detail::From;
  // The stack pointer and the slot of the last push are locals, kept in registers.
  eval_detail::Stack st;
  eval_detail::Slot sp = 0;
  eval_detail::Slot last = -1;
  const model::ExprOp* const xops = run.Source->Ops.data();
  const uint64_t* const r = regs->data();
  const RunOp* const begin = run.Ops.data();
  const RunOp* const end = begin + run.Ops.size();
  const RunOp* op = begin;
  Outcome o = Outcome::kOK;
  // The answers of repeated neighbour cell reads (RunOp::Cmp): slot k holds one once
  // bit k of `kept` is set.
  [[maybe_unused]] eval_detail::Stack memo;
  [[maybe_unused]] uint32_t kept = 0;
  // The stack depth at every operation was checked when lowering: no operation here can under-
  // or overflow the stack.
  while (op < end) {
    switch (op->Code) {
      case RunCode::kGeneric:  // the compiled operation, as Eval runs it
        o = eval_detail::Step(xops[op->Aux], st, sp, last, regs, src);
        break;
      case RunCode::kJump:  // continue at Aux
        op = begin + op->Aux;
        continue;
      case RunCode::kJumpIfZero:  // pop; continue at Aux when zero
        --sp;
        op = st.NonZero(sp) ? op + 1 : begin + op->Aux;
        continue;
      case RunCode::kPushI:  // an int constant
        st.Set(sp, false, static_cast<int64_t>(op->Imm), 0);
        last = sp++;
        break;
      case RunCode::kPushF:  // a finite float constant
        st.Set(sp, true, 0, std::bit_cast<double>(op->Imm));
        last = sp++;
        break;
      case RunCode::kRegI:  // an int register
        st.Set(sp, false, static_cast<int64_t>(r[op->A]), 0);
        last = sp++;
        break;
      case RunCode::kRegF: {  // a float register, which must be finite
        const double d = std::bit_cast<double>(r[op->A]);
        if (!eval_detail::FiniteFloat(d)) [[unlikely]] {
          o = Outcome::kNonFinite;
          break;
        }
        st.Set(sp, true, 0, d);
        last = sp++;
        break;
      }
      case RunCode::kNegI: {  // -a; the smallest int overflows
        const eval_detail::Slot k = sp - 1;
        if (st.I[k] == INT64_MIN) [[unlikely]] {
          o = Outcome::kOverflow;
          break;
        }
        run_detail::LeaveSameKind(st, sp, last, k, -st.I[k], 0);
        break;
      }
      case RunCode::kNegF:  // -a of a float
        run_detail::LeaveSameKind(st, sp, last, sp - 1, 0, -st.F[sp - 1]);
        break;
      case RunCode::kToFloat:  // an int as float
        run_detail::Leave(st, sp, last, sp - 1, true, 0, static_cast<double>(st.I[sp - 1]));
        break;
      case RunCode::kModIC: {  // a % Imm, floored, for an int a; Imm is not zero
        const eval_detail::Slot k = sp - 1;
        if (!st.Float[k]) [[likely]] {
          run_detail::LeaveSameKind(st, sp, last, k, FlooredIntMod(st.I[k], static_cast<int64_t>(op->Imm)), 0);
          break;
        }
        // A float a: the constant pushed and the builtin called, as Eval runs them.
        st.Set(k + 1, false, static_cast<int64_t>(op->Imm), 0);
        sp = k;
        o = eval_detail::PushAnswer(st, sp, last, eval_detail::CallOnStack(st, k, xops[op->Aux]));
        break;
      }
      case RunCode::kDrawIntC: {  // random_int(Imm), Imm positive
        ot::random::Pcg* const rng = src.Rand();
        if (rng == nullptr) [[unlikely]] {
          o = Outcome::kNoValue;
          break;
        }
        st.Set(sp, false, ot::random::Int64n(*rng, static_cast<int64_t>(op->Imm)), 0);
        last = sp++;
        break;
      }
      case RunCode::kDrawF: {  // random()
        ot::random::Pcg* const rng = src.Rand();
        if (rng == nullptr) [[unlikely]] {
          o = Outcome::kNoValue;
          break;
        }
        st.Set(sp, true, 0, ot::random::Float64(*rng));
        last = sp++;
        break;
      }
      case RunCode::kLocatedAtII: {  // located_at of the two ints on top
        last = --sp - 1;
        o = run_detail::LocatedAtCall(st.I[last], st.I[sp], st, last);
        break;
      }
      case RunCode::kRowColI: {  // row_of or col_of of the int on top or of register A, a grid location
        const bool of_reg = (op->Conv & kConvOfReg) != 0;
        const int64_t at = of_reg ? static_cast<int64_t>(r[op->A]) : st.I[sp - 1];
        if (at == spatial::LocationID::kUnplacedValue) [[unlikely]] {
          o = Outcome::kUnplaced;
          break;
        }
        const auto rc = static_cast<int32_t>((op->Conv & kConvColumn) != 0 ? at : at >> 32);
        if (of_reg) {
          st.Set(sp, false, rc, 0);
          last = sp++;
        } else {
          run_detail::LeaveSameKind(st, sp, last, sp - 1, rc, 0);
        }
        break;
      }
      case RunCode::kLocatedAtRR:  // located_at of int registers A and Imm
        o = run_detail::LocatedAtOp(static_cast<int64_t>(r[op->A]), static_cast<int64_t>(r[op->Imm]), st, sp);
        last = sp++;
        break;
      case RunCode::kMinMaxII:  // min or max of two ints
        run_detail::MinMaxOp<true>(*op, st, sp, last);
        break;
      case RunCode::kMinMaxF:  // min or max as floats
        run_detail::MinMaxOp<false>(*op, st, sp, last);
        break;
      case RunCode::kAddIIS:  // a + b, exact ints
        o = run_detail::IntOp<From::kStack>(ExprOpCode::kAdd, *op, st, sp, last, r);
        break;
      case RunCode::kAddIIR:
        o = run_detail::IntOp<From::kReg>(ExprOpCode::kAdd, *op, st, sp, last, r);
        break;
      case RunCode::kAddIIC:
        o = run_detail::IntOp<From::kConst>(ExprOpCode::kAdd, *op, st, sp, last, r);
        break;
      case RunCode::kSubIIS:  // a - b, exact ints
        o = run_detail::IntOp<From::kStack>(ExprOpCode::kSub, *op, st, sp, last, r);
        break;
      case RunCode::kSubIIR:
        o = run_detail::IntOp<From::kReg>(ExprOpCode::kSub, *op, st, sp, last, r);
        break;
      case RunCode::kSubIIC:
        o = run_detail::IntOp<From::kConst>(ExprOpCode::kSub, *op, st, sp, last, r);
        break;
      case RunCode::kMulIIS:  // a * b, exact ints
        o = run_detail::IntOp<From::kStack>(ExprOpCode::kMul, *op, st, sp, last, r);
        break;
      case RunCode::kMulIIR:
        o = run_detail::IntOp<From::kReg>(ExprOpCode::kMul, *op, st, sp, last, r);
        break;
      case RunCode::kMulIIC:
        o = run_detail::IntOp<From::kConst>(ExprOpCode::kMul, *op, st, sp, last, r);
        break;
      case RunCode::kAddFS:  // a + b as floats
        o = run_detail::FloatOp<From::kStack>(ExprOpCode::kAdd, *op, st, sp, last, r);
        break;
      case RunCode::kAddFR:
        o = run_detail::FloatOp<From::kReg>(ExprOpCode::kAdd, *op, st, sp, last, r);
        break;
      case RunCode::kAddFC:
        o = run_detail::FloatOp<From::kConst>(ExprOpCode::kAdd, *op, st, sp, last, r);
        break;
      case RunCode::kSubFS:  // a - b as floats
        o = run_detail::FloatOp<From::kStack>(ExprOpCode::kSub, *op, st, sp, last, r);
        break;
      case RunCode::kSubFR:
        o = run_detail::FloatOp<From::kReg>(ExprOpCode::kSub, *op, st, sp, last, r);
        break;
      case RunCode::kSubFC:
        o = run_detail::FloatOp<From::kConst>(ExprOpCode::kSub, *op, st, sp, last, r);
        break;
      case RunCode::kMulFS:  // a * b as floats
        o = run_detail::FloatOp<From::kStack>(ExprOpCode::kMul, *op, st, sp, last, r);
        break;
      case RunCode::kMulFR:
        o = run_detail::FloatOp<From::kReg>(ExprOpCode::kMul, *op, st, sp, last, r);
        break;
      case RunCode::kMulFC:
        o = run_detail::FloatOp<From::kConst>(ExprOpCode::kMul, *op, st, sp, last, r);
        break;
      case RunCode::kDivFS:  // a / b as floats; a zero b is divide_by_zero
        o = run_detail::FloatOp<From::kStack>(ExprOpCode::kDiv, *op, st, sp, last, r);
        break;
      case RunCode::kDivFR:
        o = run_detail::FloatOp<From::kReg>(ExprOpCode::kDiv, *op, st, sp, last, r);
        break;
      case RunCode::kDivFC:
        o = run_detail::FloatOp<From::kConst>(ExprOpCode::kDiv, *op, st, sp, last, r);
        break;
      case RunCode::kCmpIIS:  // a <op> b as ints
        o = run_detail::CmpOp<From::kStack, true>(*op, st, sp, last, r);
        break;
      case RunCode::kCmpIIR:
        o = run_detail::CmpOp<From::kReg, true>(*op, st, sp, last, r);
        break;
      case RunCode::kCmpIIC:
        o = run_detail::CmpOp<From::kConst, true>(*op, st, sp, last, r);
        break;
      case RunCode::kCmpFS:  // a <op> b as floats
        o = run_detail::CmpOp<From::kStack, false>(*op, st, sp, last, r);
        break;
      case RunCode::kCmpFR:
        o = run_detail::CmpOp<From::kReg, false>(*op, st, sp, last, r);
        break;
      case RunCode::kCmpFC:
        o = run_detail::CmpOp<From::kConst, false>(*op, st, sp, last, r);
        break;
      case RunCode::kCmpIISJz:  // a <op> b as ints; continue at Aux when it does not hold
        if (!run_detail::CmpJumpOp<From::kStack, true>(op, begin, st, sp, last, r, o)) break;
        continue;
      case RunCode::kCmpIIRJz:
        if (!run_detail::CmpJumpOp<From::kReg, true>(op, begin, st, sp, last, r, o)) break;
        continue;
      case RunCode::kCmpIICJz:
        if (!run_detail::CmpJumpOp<From::kConst, true>(op, begin, st, sp, last, r, o)) break;
        continue;
      case RunCode::kCmpFSJz:  // a <op> b as floats; continue at Aux when it does not hold
        if (!run_detail::CmpJumpOp<From::kStack, false>(op, begin, st, sp, last, r, o)) break;
        continue;
      case RunCode::kCmpFRJz:
        if (!run_detail::CmpJumpOp<From::kReg, false>(op, begin, st, sp, last, r, o)) break;
        continue;
      case RunCode::kCmpFCJz:
        if (!run_detail::CmpJumpOp<From::kConst, false>(op, begin, st, sp, last, r, o)) break;
        continue;
      case RunCode::kEnvI:  // an environment call expected to answer an int
      case RunCode::kEnvF:  // or a float
        if constexpr (LocationReadSource<S>) {
          if (op->A != 0) {
            o = run_detail::ReadOnStack(op->A, xops[op->Aux], st, sp, last, src);
          } else {
            o = run_detail::EnvOnStackOutOfLine(xops[op->Aux], st, sp, last, src);
          }
        } else {
          o = run_detail::EnvOnStack(xops[op->Aux], st, sp, last, src);
        }
        if (o == Outcome::kOK && st.Float[last] != (op->Code == RunCode::kEnvF)) [[unlikely]]
          return run_detail::ContinueCompiled(run, op->Aux + 1, st, sp, last, regs, src);
        break;
      case RunCode::kCellRepeat:  // a neighbour cell read made before on every path here
        if constexpr (NeighbourCellSource<S>) {
          st.Set(sp, memo.Float[op->Cmp], memo.I[op->Cmp], memo.F[op->Cmp]);
          last = sp++;
          break;
        }
        [[fallthrough]];      // read again, as kEnvRCThen reads for a source without NeighbourCell
      case RunCode::kEnvRCI:  // the same of register A and the constant Imm, as Eval pushes them
      case RunCode::kEnvRCThen: {
        if constexpr (NeighbourCellSource<S>) {
          // A neighbour cell read made or read ahead before in this evaluation answers as it did
          // (slot 0, the slot of every other operation here, is never kept).
          const int slot = op->Cmp;
          if (((kept >> slot) & 1) != 0) {
            st.Set(sp, memo.Float[slot], memo.I[slot], memo.F[slot]);
            last = sp++;
            break;
          }
        }
        const model::ExprValue x{.Float = false, .I = static_cast<int64_t>(r[op->A])};
        const model::ExprValue y{.Float = false, .I = static_cast<int64_t>(op->Imm)};
        if constexpr (NeighbourOccupantsSource<S>) {
          // The count answers an int or fails: nothing to continue on the compiled program.
          if ((op->Conv & kConvNeighbourOccupants) != 0) {
            o = eval_detail::PushAnswer(st, sp, last, src.NeighbourOccupants(xops[op->Aux + 1], x, y));
            break;
          }
        }
        // Whether the one-argument call after is expected to answer a float; the other kind
        // continues on the compiled program.
        const bool then_float = (op->Conv & kConvThenFloat) != 0;
        if constexpr (NeighbourCellSource<S>) {
          if ((op->Conv & kConvNeighbourCell) != 0) {
            const int slot = op->Cmp;
            o = eval_detail::PushAnswer(st, sp, last, src.NeighbourCell(xops[op->Aux + 1], x, y));
            if (o == Outcome::kOK && st.Float[last] != then_float) [[unlikely]]
              return run_detail::ContinueCompiled(run, op->Aux + 2, st, sp, last, regs, src);
            if (o == Outcome::kOK && slot != 0) {
              memo.Set(slot, st.Float[last], st.I[last], st.F[last]);
              kept |= uint32_t{1} << slot;
            }
            break;
          }
        }
        const Answer got = src.Env(xops[op->Aux], x, y);
        if (op->Code == RunCode::kEnvRCI || got.Outcome != Outcome::kOK || got.Value.Float) {
          o = eval_detail::PushAnswer(st, sp, last, got);
          if (o == Outcome::kOK && got.Value.Float) [[unlikely]]
            return run_detail::ContinueCompiled(run, op->Aux + 1, st, sp, last, regs, src);
          break;
        }
        // The one-argument call on that int, handed over as Eval would read it back from the
        // stack; its answer takes the slot.
        o = eval_detail::PushAnswer(st, sp, last, src.Env(xops[op->Aux + 1], got.Value, model::ExprValue{}));
        if (o == Outcome::kOK && st.Float[last] != then_float) [[unlikely]]
          return run_detail::ContinueCompiled(run, op->Aux + 2, st, sp, last, regs, src);
        break;
      }
      case RunCode::kCellReads:  // the neighbour cells the reads after it make, kept for them
        if constexpr (NeighbourCellsSource<S>) {
          const model::ExprValue x{.Float = false, .I = static_cast<int64_t>(r[op->A])};
          const bool then_float = (op->Conv & kConvThenFloat) != 0;
          const int first = op->Cmp;
          // An answer the read would push and go on with: the read takes it from the memo.
          // Any other (a failure, a float that is not finite, the other kind) the read asks for
          // again, and ends or leaves the run form there as it would.
          const auto keep = [&](int k, const Answer& a) __attribute__((always_inline)) {
            const model::ExprValue& v = a.Value;
            if (a.Outcome != Outcome::kOK || v.Float != then_float || (v.Float && !eval_detail::FiniteFloat(v.F)))
                [[unlikely]] {
              return;
            }
            memo.Set(first + k, v.Float, v.I, v.F);
            kept |= uint32_t{1} << (first + k);
          };
          src.NeighbourCells(xops[op->Aux + 1], x, op->Imm, op->Conv & kCellReadsCount, keep);
        }
        break;
      case RunCode::kCellChoice:  // the constant an if chain over kept cell reads picks
        if constexpr (NeighbourCellSource<S>) {
          if (run_detail::CellChoiceOp(op, begin, st, sp, last, memo, kept)) continue;
        }
        break;                       // the chain's operations, one by one
      case RunCode::kEnvCountSum: {  // Cmp counts on neighbours of register A, added up
        const model::ExprValue x{.Float = false, .I = static_cast<int64_t>(r[op->A])};
        if constexpr (NeighbourCountSumSource<S>) {
          o = eval_detail::PushAnswer(st, sp, last, src.NeighbourOccupantsSum(xops[op->Aux + 1], x, op->Imm, op->Cmp));
        } else if constexpr (NeighbourOccupantsSource<S>) {
          // The counts and additions the operation replaced, one by one.
          for (int k = 0; k < op->Cmp && o == Outcome::kOK; ++k) {
            const model::ExprValue y{.Float = false, .I = SummedDirection(*op, k)};
            o = eval_detail::PushAnswer(st, sp, last, src.NeighbourOccupants(xops[op->Aux + 1], x, y));
            if (o == Outcome::kOK && k > 0) o = run_detail::IntOp<From::kStack>(ExprOpCode::kAdd, *op, st, sp, last, r);
          }
        } else {
          // A source that answers each call on its own: the compiled program from the first
          // count's register push.
          return run_detail::ContinueCompiled(run, op->Aux - 2, st, sp, last, regs, src);
        }
        break;
      }
    }
    if (o != Outcome::kOK) [[unlikely]]
      return eval_detail::Failed(o);
    ++op;
  }
  return eval_detail::Result(st, last);
}

// The level whose constant `choice` picks over its reads v[0 .. choice.Count - 1], each a
// finite float: what its program's kCellChoice picks.
[[gnu::always_inline]] inline int CellChoiceLevel(const CellChoice& choice, const double* v) {
  return run_detail::ChoiceLevel(choice.Code, v, choice.Count);
}

// Runs the run form kept beside `program` (KeepLowered) when it has one, else the compiled
// program itself: the same answer either way.
template <OperandSource S>
[[gnu::always_inline]] inline Answer EvalKept(const model::ExprProgram& program, const Registers* regs, S& src) {
  const RunProgram* run = program.Run.Get();
  if (run != nullptr && run->Source == &program) [[likely]]
    return Eval(*run, regs, src);
  return Eval(program, regs, src);
}

}  // namespace ot::calc
