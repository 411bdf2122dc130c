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

#include <cstdint>
#include <optional>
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
bool AppendIntExpr(const calc::RunProgram& run, std::vector<IntExprOp>& out);

// The comparison of an expression appended before it (see kTestIs); none for an operator
// outside the four.
std::optional<IntExprOp> IntTest(model::Operator op, int64_t threshold, uint8_t check, uint32_t pass, uint16_t fail);

// Runs a list of conditions made by AppendIntExpr and IntTest, which ends with kEnd (every Fail
// lands in the list), over the registers (those they read hold ints) and answers the union of
// the Pass bits of the met ones. An overflowed condition calls overflowed(its Reg), in the
// order of the list. Inline in the loops that evaluate conditions.
template <class OnOverflow>
[[gnu::always_inline]] inline uint32_t EvalIntConditions(const IntExprOp* ops, const uint64_t* regs,
                                                         OnOverflow&& overflowed) {
  int64_t below[16];  // lowering keeps the stack within 16 slots
  int64_t* sp = below;
  int64_t top = 0;
  // Any overflow since the last test: the operations after it compute on a wrapped int, which
  // none can trap on, and the test counts the condition as overflowed.
  bool overflow = false;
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
      case IntExprCode::kEnd:
        return bits;
    }
    // A test: the stack starts empty for the next expression.
    sp = below;
    if (overflow) [[unlikely]] {
      overflowed(op->Reg);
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

}  // namespace ot::eval
