// Int conditions over registers in a form that carries no value kinds: the run form of a
// program whose every operation takes and gives ints (int registers and constants, exact add,
// sub and mul, negation, the floored mod by a constant), rewritten once so that one int in a
// local holds the top of the stack and the slots below it are plain ints, and followed by the
// comparison with its condition's int threshold. The conditions of several events run as one
// list: an unmet condition continues at the next event's first.
//
//   std::vector<IntExprOp> ops;
//   if (AppendIntExpr(run, ops)) {
//     ops.push_back(*IntTest(model::Operator::kAtLeast, 30, 0, 1, ops.size() + 1));
//     ops.push_back({.Code = IntExprCode::kEnd});
//   }
//   uint32_t passed = EvalIntConditions(ops.data(), regs, [&](uint8_t check) { /* overflow in that check */ });
//
// Each expression gives what calc::Eval gives for its run form on the same registers: the same
// int, or overflow, which leaves its condition unmet. Nothing is allocated per evaluation; the
// ops are immutable once made and may be shared between threads.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/engine/calc/numeric.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/operator.h"

namespace ot::eval {

enum class IntExprCode : uint8_t {
  kLoadR,  // top = register Reg (the stack was empty)
  kLoadC,  // top = Imm (the stack was empty)
  kPushR,  // the top moves down a slot; top = register Reg
  kPushC,  // the top moves down a slot; top = Imm
  kAddR,   // top = top + register Reg, exact
  kSubR,
  kMulR,
  kAddC,  // top = top + Imm, exact
  kSubC,
  kMulC,
  kAddS,  // top = the slot below + top, exact; the slot is popped
  kSubS,
  kMulS,
  kNeg,   // top = -top; the smallest int overflows
  kModC,  // top = top floored mod Imm, Imm not zero
  // The condition on the top against the threshold Imm; the stack is emptied. Met: the bits
  // Pass join the answer and the next operation follows; unmet or overflowed: operation Fail
  // follows. Reg names the condition when it overflowed.
  kTestIs,
  kTestIsNot,
  kTestAtLeast,
  kTestAtMost,
  kEnd,  // the end of the list: the answer is made
  // Operations of condition lists that read the entity's world and stream through the source
  // of EvalSourcedIntConditions; none is made for other lists.
  // top = num_occupants of machine Imm at the location top (update lists make it too), as the
  // call of check Reg's program answers it; a failed call leaves the check unmet.
  kOccupants,
  // top = the sum of num_occupants of machine Pass on the neighbours of the location top in
  // the Reg directions packed in Imm (calc::kDirectionBits each, the first lowest), as one
  // kEnvCountSum of the check's program answers it; a failed read leaves the check unmet.
  kOccupantsSum,
  // kOccupantsSum of machine Pass, then that of a second machine on the same neighbours joined
  // to it, as the two kEnvCountSum and the addition or subtraction after them answer: the
  // entry after this one holds the second machine in Imm and the joining kAddS or kSubS as its
  // Code, and is not run itself.
  kOccupantsSums,
  kTestField,  // the field check Reg holds; Pass and Fail as on kTestIs
  kTestDraw,   // the draw check Reg holds, drawing when it is reached; Pass and Fail as on kTestIs
  // Operations of update lists (AppendIntUpdateExpr), whose source answers them; none is made
  // for condition lists. A failed call, an answer that is no int or a quotient the int form
  // cannot give exactly leaves the list without an answer, for the general evaluator.
  kCell,       // top = cell_value of layer Imm at the location top
  kMinS,       // top = the min of the slot below and top; the slot is popped
  kMaxS,       // top = their max
  kFloorDivC,  // top = floor(top / Imm) as the float division and floor give it, |top| below 2^53
  // The list's answer is top, and the list ends: src.Take(top) and the bits Pass, or none when
  // an int overflowed or a call failed since the last test.
  kTake,
  // Pairs of update list operations made one, each doing what the two do one after the other:
  kPushCell,       // kPushR of register Reg, then kCell of layer Imm
  kPushOccupants,  // kPushR of register Reg, then kOccupants of machine Imm
  kMinC,           // kPushC of Imm, then kMinS
  kMaxC,           // kPushC of Imm, then kMaxS
  kMulAddS,        // kMulC by Imm, then kAddS
  kLoadAddC,       // kLoadR of register Reg, then kAddC of Imm (or kSubC of -Imm)
  // Pairs of condition list operations made one (JoinConditionPairs): a register tested alone,
  // the kLoadR of register Reg and the test against Imm, Pass and Fail as on the test; and the
  // kLoadR of register Reg, then kOccupants of machine Imm.
  kTestRegIs,
  kTestRegIsNot,
  kTestRegAtLeast,
  kTestRegAtMost,
  kLoadOccupants,
};

struct IntExprOp {
  IntExprCode Code = IntExprCode::kLoadC;
  uint8_t Reg = 0;
  uint16_t Fail = 0;
  uint32_t Pass = 0;
  int64_t Imm = 0;
};
static_assert(sizeof(IntExprOp) == 16);

// Appends the int form of `run`'s expression to `out` and answers true, or answers false (and
// leaves `out` as it was) when the run form has an operation outside that form, no
// operations, or was not lowered.
// With `occupantsOf`, a num_occupants call of the entity's location is taken too, as a
// kOccupants of that check, and a sum of counts on neighbours of one register
// (calc::RunCode::kEnvCountSum) as that register's push and a kOccupantsSum (two such sums of
// the same neighbours added or subtracted as one kOccupantsSums).
bool AppendIntExpr(const calc::RunProgram& run, std::vector<IntExprOp>& out,
                   std::optional<uint8_t> occupantsOf = std::nullopt);

// AppendIntExpr for an update's value, with the update lists' operations too: num_occupants
// and cell_value of a location, min and max of two ints, and floor(x / c) of an int x by a
// non-zero int constant c; the pairs that kPushCell to kLoadAddC do at once are made one.
bool AppendIntUpdateExpr(const calc::RunProgram& run, std::vector<IntExprOp>& out);

// A condition list (AppendIntExpr and IntTest, its Fail indices set) with its joinable pairs
// made one, kTestRegIs to kLoadOccupants, and its Fail indices moved with them. A list's Fail
// indices land on the first operation of an expression or on kEnd, never on the second of a
// pair.
std::vector<IntExprOp> JoinConditionPairs(const std::vector<IntExprOp>& ops);

// The comparison of an expression appended before it (see kTestIs); none for an operator
// outside the four.
std::optional<IntExprOp> IntTest(model::Operator op, int64_t threshold, uint8_t check, uint32_t pass, uint16_t fail);

// What EvalSourcedIntConditions asks its source:
//   calc::Outcome Occupants(const IntExprOp& op, int64_t at, int64_t* n);  // kOccupants
//   calc::Outcome OccupantsSum(const IntExprOp& op, int64_t at, int64_t* n);  // kOccupantsSum
//   calc::Outcome OccupantsSums(const IntExprOp& op, const IntExprOp& second, int64_t at,
//                               int64_t* n);                                   // kOccupantsSums
//   bool FieldHolds(uint8_t check);   bool DrawHolds(uint8_t check);         // the tests
//   void Overflowed(uint8_t check);   void Failed(uint8_t check, calc::Outcome outcome);
// with kWorld true; a source with kWorld false serves lists without those operations. An update
// list's source has kUpdate true as well, and answers
//   calc::Outcome Cell(const IntExprOp& op, int64_t at, int64_t* n);       // kCell
//   void Take(int64_t value);                                              // kTake
template <class S>
concept IntConditionSource = requires(S& s, uint8_t check) {
  { S::kWorld } -> std::convertible_to<bool>;
  s.Overflowed(check);
};

// Whether a source answers the operations of update lists.
template <class S>
inline constexpr bool kUpdateSource = requires {
  requires S::kUpdate;
};

namespace int_expr_detail {

// a / b rounded down, for a b that is not 0 and an a that is not the smallest int.
inline int64_t FlooredDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return a % b != 0 && (a < 0) != (b < 0) ? q - 1 : q;
}

// The source of a list without world operations: overflows go to `overflowed`.
// The operation after a test that is an expression of its own (a register, a field or a draw):
// every expression begins with nothing overflowed or failed and the stack empty, so the test
// decides alone, without the checks of a test after a computation.
[[gnu::always_inline]] inline const IntExprOp* AfterLoneTest(const IntExprOp* begin, const IntExprOp* op, bool met,
                                                             uint32_t& bits) {
  if (!met) return begin + op->Fail;
  bits |= op->Pass;
  return op + 1;
}
template <class OnOverflow>
struct OverflowsOnly {
  static constexpr bool kWorld = false;
  OnOverflow& overflowed;
  void Overflowed(uint8_t check) { overflowed(check); }
};

}  // namespace int_expr_detail

// Runs a list of conditions made by AppendIntExpr and IntTest (and, with a world source, the
// world operations), which ends with kEnd (every Fail lands in the list), over the registers
// (those they read hold ints) and answers the union of the Pass bits of the met ones. An
// overflowed condition calls src.Overflowed(its Reg), and one whose call failed
// src.Failed(its Reg, the outcome), in the order of the list; a call after an overflow or a
// failed call in the same condition is not made, as the evaluator stops there. Inline in the
// loops that evaluate conditions.
template <IntConditionSource Source>
[[gnu::always_inline]] inline uint32_t EvalSourcedIntConditions(const IntExprOp* ops, const uint64_t* regs,
                                                                Source& src) {
  int64_t below[16];  // lowering keeps the stack within 16 slots
  int64_t* sp = below;
  int64_t top = 0;
  // Any overflow since the last test: the operations after it compute on a wrapped int, which
  // none can trap on, and the test counts the condition as overflowed.
  bool overflow = false;
  // The outcome of a failed call since the last test; the operations after it go on as above.
  calc::Outcome failed = calc::Outcome::kOK;
  uint32_t bits = 0;
  const IntExprOp* const begin = ops;
  for (const IntExprOp* op = begin;;) {
    bool met = false;
    switch (op->Code) {
      case IntExprCode::kLoadR:
        top = static_cast<int64_t>(regs[op->Reg]);
        ++op;
        continue;
      case IntExprCode::kLoadC:
        top = op->Imm;
        ++op;
        continue;
      case IntExprCode::kPushR:
        *sp++ = top;
        top = static_cast<int64_t>(regs[op->Reg]);
        ++op;
        continue;
      case IntExprCode::kPushC:
        *sp++ = top;
        top = op->Imm;
        ++op;
        continue;
      case IntExprCode::kAddR:
        overflow |= __builtin_add_overflow(top, static_cast<int64_t>(regs[op->Reg]), &top);
        ++op;
        continue;
      case IntExprCode::kSubR:
        overflow |= __builtin_sub_overflow(top, static_cast<int64_t>(regs[op->Reg]), &top);
        ++op;
        continue;
      case IntExprCode::kMulR:
        overflow |= __builtin_mul_overflow(top, static_cast<int64_t>(regs[op->Reg]), &top);
        ++op;
        continue;
      case IntExprCode::kAddC:
        overflow |= __builtin_add_overflow(top, op->Imm, &top);
        ++op;
        continue;
      case IntExprCode::kSubC:
        overflow |= __builtin_sub_overflow(top, op->Imm, &top);
        ++op;
        continue;
      case IntExprCode::kMulC:
        overflow |= __builtin_mul_overflow(top, op->Imm, &top);
        ++op;
        continue;
      case IntExprCode::kAddS:
        overflow |= __builtin_add_overflow(*--sp, top, &top);
        ++op;
        continue;
      case IntExprCode::kSubS:
        overflow |= __builtin_sub_overflow(*--sp, top, &top);
        ++op;
        continue;
      case IntExprCode::kMulS:
        overflow |= __builtin_mul_overflow(*--sp, top, &top);
        ++op;
        continue;
      case IntExprCode::kNeg:
        overflow |= top == INT64_MIN;
        top = static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(top));
        ++op;
        continue;
      case IntExprCode::kModC:
        top = calc::FlooredIntMod(top, op->Imm);
        ++op;
        continue;
      case IntExprCode::kTestIs:
        met = top == op->Imm;
        break;
      case IntExprCode::kTestIsNot:
        met = top != op->Imm;
        break;
      case IntExprCode::kTestAtLeast:
        met = top >= op->Imm;
        break;
      case IntExprCode::kTestAtMost:
        met = top <= op->Imm;
        break;
      case IntExprCode::kTestRegIs:
        op = int_expr_detail::AfterLoneTest(begin, op, static_cast<int64_t>(regs[op->Reg]) == op->Imm, bits);
        continue;
      case IntExprCode::kTestRegIsNot:
        op = int_expr_detail::AfterLoneTest(begin, op, static_cast<int64_t>(regs[op->Reg]) != op->Imm, bits);
        continue;
      case IntExprCode::kTestRegAtLeast:
        op = int_expr_detail::AfterLoneTest(begin, op, static_cast<int64_t>(regs[op->Reg]) >= op->Imm, bits);
        continue;
      case IntExprCode::kTestRegAtMost:
        op = int_expr_detail::AfterLoneTest(begin, op, static_cast<int64_t>(regs[op->Reg]) <= op->Imm, bits);
        continue;
      case IntExprCode::kLoadOccupants:
        if constexpr (Source::kWorld) {
          // The first operation of an expression: nothing has overflowed or failed before it.
          failed = src.Occupants(*op, static_cast<int64_t>(regs[op->Reg]), &top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kEnd:
        return bits;
      case IntExprCode::kOccupants:
        if constexpr (Source::kWorld) {
          if (!overflow && failed == calc::Outcome::kOK) failed = src.Occupants(*op, top, &top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kOccupantsSum:
        if constexpr (requires { src.OccupantsSum(*op, top, &top); }) {
          if (!overflow && failed == calc::Outcome::kOK) failed = src.OccupantsSum(*op, top, &top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kOccupantsSums:
        if constexpr (requires { src.OccupantsSums(*op, op[1], top, &top); }) {
          if (!overflow && failed == calc::Outcome::kOK) failed = src.OccupantsSums(*op, op[1], top, &top);
          op += 2;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kTestField:
        if constexpr (Source::kWorld) {
          op = int_expr_detail::AfterLoneTest(begin, op, src.FieldHolds(op->Reg), bits);
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kTestDraw:
        if constexpr (Source::kWorld) {
          op = int_expr_detail::AfterLoneTest(begin, op, src.DrawHolds(op->Reg), bits);
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kCell:
        if constexpr (kUpdateSource<Source>) {
          if (!overflow && failed == calc::Outcome::kOK) failed = src.Cell(*op, top, &top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kMinS:
        if constexpr (kUpdateSource<Source>) {
          top = std::min(*--sp, top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kMaxS:
        if constexpr (kUpdateSource<Source>) {
          top = std::max(*--sp, top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kFloorDivC:
        if constexpr (kUpdateSource<Source>) {
          // Below 2^53 the int and the divisor are exact as floats, and the quotient is closer
          // to its floor than the float division's rounding reaches, so both floor alike. Past
          // it the int form has no answer, which the list tells as an overflow.
          constexpr int64_t kExact = int64_t{1} << 53;
          if (top <= -kExact || top >= kExact) {
            overflow = true;
          } else {
            top = int_expr_detail::FlooredDiv(top, op->Imm);
          }
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kTake:
        if constexpr (kUpdateSource<Source>) {
          // An update's value is the last thing its list computes: no test follows it.
          if (overflow || failed != calc::Outcome::kOK) [[unlikely]] {
            if (failed != calc::Outcome::kOK) {
              src.Failed(op->Reg, failed);
            } else {
              src.Overflowed(op->Reg);
            }
            return bits;
          }
          src.Take(top);
          return bits | op->Pass;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kPushCell:
        if constexpr (kUpdateSource<Source>) {
          *sp++ = top;
          top = static_cast<int64_t>(regs[op->Reg]);
          if (!overflow && failed == calc::Outcome::kOK) failed = src.Cell(*op, top, &top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kPushOccupants:
        if constexpr (kUpdateSource<Source>) {
          *sp++ = top;
          top = static_cast<int64_t>(regs[op->Reg]);
          if (!overflow && failed == calc::Outcome::kOK) failed = src.Occupants(*op, top, &top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kMinC:
        if constexpr (kUpdateSource<Source>) {
          top = std::min(top, op->Imm);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kMaxC:
        if constexpr (kUpdateSource<Source>) {
          top = std::max(top, op->Imm);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kLoadAddC:
        if constexpr (kUpdateSource<Source>) {
          overflow |= __builtin_add_overflow(static_cast<int64_t>(regs[op->Reg]), op->Imm, &top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
      case IntExprCode::kMulAddS:
        if constexpr (kUpdateSource<Source>) {
          overflow |= __builtin_mul_overflow(top, op->Imm, &top);
          overflow |= __builtin_add_overflow(*--sp, top, &top);
          ++op;
          continue;
        } else {
          __builtin_unreachable();
        }
    }
    // A test: the stack starts empty for the next expression.
    sp = below;
    if constexpr (Source::kWorld) {
      if (overflow || failed != calc::Outcome::kOK) [[unlikely]] {
        if (failed != calc::Outcome::kOK) {
          src.Failed(op->Reg, failed);
        } else {
          src.Overflowed(op->Reg);
        }
        overflow = false;
        failed = calc::Outcome::kOK;
        met = false;
      }
    } else if (overflow) [[unlikely]] {
      src.Overflowed(op->Reg);
      overflow = false;
      met = false;
    }
    if (met) {
      bits |= op->Pass;
      ++op;
    } else {
      op = begin + op->Fail;
    }
  }
}

// EvalSourcedIntConditions of a list without world operations, whose overflowed conditions
// call overflowed(its Reg).
template <class OnOverflow>
[[gnu::always_inline]] inline uint32_t EvalIntConditions(const IntExprOp* ops, const uint64_t* regs,
                                                         OnOverflow&& overflowed) {
  int_expr_detail::OverflowsOnly<std::remove_reference_t<OnOverflow>> src{overflowed};
  return EvalSourcedIntConditions(ops, regs, src);
}

}  // namespace ot::eval
