// Evaluation of one program for a block of entities: each operation runs over the operand
// columns of many entities before the next one does, so the dispatch is paid once per block.
//
//   const RunProgram run = Lower(program);
//   const uint64_t* columns[] = {x_column, rate_column};   // register r of entity e: columns[r][e]
//   std::vector<Answer> out(n);
//   EvalBlock(run, columns, out, [&](size_t e) -> Source& { return source_of(e); });
//   // out[e] == Eval(program, &registers_of(e), source_of(e)) for every e
//
// Every answer is the one Eval gives for that entity, outcome included. A program whose
// operations are all specialised (own fields, constants, arithmetic, comparisons, and the jumps
// of and(), or() and if()) runs in blocks: a jump is a per-entity resume point, so an entity
// runs only the operations of its own path, and one that faults is evaluated again on its own
// with Eval, which gives its exact outcome. Any other program (one that reads an operand
// source, calls a builtin or draws) runs with Eval one entity at a time, with the source that
// `source_for(e)` gives; block evaluation never calls a source.
//
// Thread safety as Eval: the run form and the columns are only read.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/engine/calc/eval.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/calc/run_program.h"

namespace ot::calc {

namespace block_detail {

using run_detail::From;

// Entities per block: the scratch columns of a full stack stay within 32 KiB.
inline constexpr int kBlock = 128;

// The stack of a block, one column per slot, and which entities faulted.
struct Scratch {
  int64_t I[eval_detail::Stack::kSlots][kBlock];
  double F[eval_detail::Stack::kSlots][kBlock];
  uint8_t Bad[kBlock];
  uint8_t Active[kBlock];
  int32_t Resume[kBlock];
};

// Runs `body(e, put)` for every entity of the block. The body computes a value for every
// entity, and `put(dst, v, fault)` keeps it (and the fault) only for the entities on the
// current path; the others keep what they had. No branch depends on an entity's data, and the
// computations of entities off the path only ever see initialised values of their own.
template <bool kMasked, class Body>
[[gnu::always_inline]] inline void Lanes(int m, Scratch& s, Body body) {
  for (int e = 0; e < m; ++e) {
    const auto put = [&s, e]<class T>(T* dst, T v, bool fault) {
      if constexpr (kMasked) {
        const bool on = s.Active[e] != 0;
        dst[e] = on ? v : dst[e];
        s.Bad[e] |= static_cast<uint8_t>(fault && on);
      } else {
        dst[e] = v;
        s.Bad[e] |= static_cast<uint8_t>(fault);
      }
    };
    body(e, put);
  }
}

// Operand b of entity e as an int.
template <From M>
[[gnu::always_inline]] inline int64_t IntB(const Scratch& s, int sp, const uint64_t* reg, const RunOp& op, int e) {
  if constexpr (M == From::kStack) return s.I[sp - 1][e];
  if constexpr (M == From::kReg) return static_cast<int64_t>(reg[e]);
  if constexpr (M == From::kConst) return static_cast<int64_t>(op.Imm);
}

// Operand b of entity e as a float (kInt: it is an int), and whether it may be pushed.
template <From M, bool kInt>
[[gnu::always_inline]] inline double FloatB(const Scratch& s, int sp, const uint64_t* reg, const RunOp& op, int e,
                                            bool* ok) {
  if constexpr (kInt) return static_cast<double>(IntB<M>(s, sp, reg, op, e));
  if constexpr (M == From::kStack) return s.F[sp - 1][e];
  if constexpr (M == From::kConst) return std::bit_cast<double>(op.Imm);
  if constexpr (M == From::kReg) {
    const double d = std::bit_cast<double>(reg[e]);
    *ok = eval_detail::FiniteFloat(d);
    return d;
  }
}

// The slot of operand a: below the top when b is on the stack, else the top.
template <From M>
constexpr int LeftSlot(int sp) {
  return M == From::kStack ? sp - 2 : sp - 1;
}

template <bool kMasked, ExprOpCode code, From M>
void IntArith(Scratch& s, int sp, const uint64_t* reg, const RunOp& op, int m) {
  const int k = LeftSlot<M>(sp);
  int64_t* a = s.I[k];
  Lanes<kMasked>(m, s, [&](int e, auto put) {
    int64_t r = 0;
    const bool fits = eval_detail::ExactInt(code, a[e], IntB<M>(s, sp, reg, op, e), &r);
    put(a, r, !fits);
  });
}

template <bool kMasked, ExprOpCode code, From M, bool kAInt, bool kBInt>
void FloatArith(Scratch& s, int sp, const uint64_t* reg, const RunOp& op, int m) {
  const int k = LeftSlot<M>(sp);
  Lanes<kMasked>(m, s, [&](int e, auto put) {
    bool ok = true;
    const double b = FloatB<M, kBInt>(s, sp, reg, op, e, &ok);
    const double a = kAInt ? static_cast<double>(s.I[k][e]) : s.F[k][e];
    double r = 0;
    if constexpr (code == ExprOpCode::kDiv) {
      ok = ok && b != 0;
      r = a / b;
    } else {
      r = eval_detail::FloatArith(code, a, b);
    }
    put(s.F[k], r, !(ok && eval_detail::FiniteFloat(r)));
  });
}

template <bool kMasked, ExprOpCode code, From M, bool kAInt, bool kBInt>
void Compare(Scratch& s, int sp, const uint64_t* reg, const RunOp& op, int m) {
  const int k = LeftSlot<M>(sp);
  Lanes<kMasked>(m, s, [&](int e, auto put) {
    bool r = false;
    bool ok = true;
    if constexpr (kAInt && kBInt) {
      r = eval_detail::Holds(code, s.I[k][e], IntB<M>(s, sp, reg, op, e));
    } else {
      const double b = FloatB<M, kBInt>(s, sp, reg, op, e, &ok);
      const double a = kAInt ? static_cast<double>(s.I[k][e]) : s.F[k][e];
      r = eval_detail::Holds(code, a, b);
    }
    put(s.I[k], int64_t{r ? 1 : 0}, !ok);
  });
}

// The float forms for the kinds of a and b that Conv records.
template <bool kMasked, ExprOpCode code, From M>
void FloatArithConv(Scratch& s, int sp, const uint64_t* reg, const RunOp& op, int m) {
  switch (op.Conv & (kConvLeftInt | kConvRightInt)) {
    case 0:
      return FloatArith<kMasked, code, M, false, false>(s, sp, reg, op, m);
    case kConvLeftInt:
      return FloatArith<kMasked, code, M, true, false>(s, sp, reg, op, m);
    case kConvRightInt:
      return FloatArith<kMasked, code, M, false, true>(s, sp, reg, op, m);
    default:
      return FloatArith<kMasked, code, M, true, true>(s, sp, reg, op, m);
  }
}

// The comparison for the kinds of a and b (ints: both ints).
template <bool kMasked, ExprOpCode code, From M>
void CompareKinds(bool ints, Scratch& s, int sp, const uint64_t* reg, const RunOp& op, int m) {
  if (ints) return Compare<kMasked, code, M, true, true>(s, sp, reg, op, m);
  switch (op.Conv & (kConvLeftInt | kConvRightInt)) {
    case 0:
      return Compare<kMasked, code, M, false, false>(s, sp, reg, op, m);
    case kConvLeftInt:
      return Compare<kMasked, code, M, true, false>(s, sp, reg, op, m);
    default:
      return Compare<kMasked, code, M, false, true>(s, sp, reg, op, m);
  }
}

// The comparison that op.Cmp names.
template <bool kMasked, From M>
void CompareConv(bool ints, Scratch& s, int sp, const uint64_t* reg, const RunOp& op, int m) {
  switch (static_cast<ExprOpCode>(op.Cmp)) {
    case ExprOpCode::kLt:
      return CompareKinds<kMasked, ExprOpCode::kLt, M>(ints, s, sp, reg, op, m);
    case ExprOpCode::kLe:
      return CompareKinds<kMasked, ExprOpCode::kLe, M>(ints, s, sp, reg, op, m);
    case ExprOpCode::kGt:
      return CompareKinds<kMasked, ExprOpCode::kGt, M>(ints, s, sp, reg, op, m);
    case ExprOpCode::kGe:
      return CompareKinds<kMasked, ExprOpCode::kGe, M>(ints, s, sp, reg, op, m);
    case ExprOpCode::kEq:
      return CompareKinds<kMasked, ExprOpCode::kEq, M>(ints, s, sp, reg, op, m);
    default:
      return CompareKinds<kMasked, ExprOpCode::kNe, M>(ints, s, sp, reg, op, m);
  }
}

// Runs run operation `op`, with `sp` values on the stack, over the `m` entities of the block
// whose register r is columns[r][base + e]. kMasked: only the entities whose Active is set are
// on its path.
template <bool kMasked>
void RunOne(const RunOp& op, int sp, std::span<const uint64_t* const> columns, size_t base, int m, Scratch& s) {
  const auto column = [&](uint8_t reg) { return columns[reg] + base; };
  const uint64_t* reg = nullptr;
  const auto code = op.Code;
  switch (code) {
    case RunCode::kGeneric:    // no path reaches it: a specialised program has no other
    case RunCode::kModIC:      // the same: it replaces a generic operation
    case RunCode::kEnvI:       // the same
    case RunCode::kEnvRCI:     // the same
    case RunCode::kEnvRCThen:  // the same
    case RunCode::kEnvCountSum:  // the same
    case RunCode::kMinMaxII:     // the same
    case RunCode::kMinMaxF:      // the same
    case RunCode::kCellRepeat:   // the same
    case RunCode::kCellReads:    // the same
    case RunCode::kDrawIntC:     // the same
    case RunCode::kDrawF:        // the same
    case RunCode::kCmpIISJz:     // the kept form only, which clears Blockable
    case RunCode::kCmpIIRJz:     // the same
    case RunCode::kCmpIICJz:     // the same
    case RunCode::kCmpFSJz:      // the same
    case RunCode::kCmpFRJz:      // the same
    case RunCode::kCmpFCJz:      // the same
    case RunCode::kCellChoice:   // the same
    case RunCode::kLocatedAtII:  // not blockable: lowering clears Blockable
    case RunCode::kLocatedAtRR:  // the same
    case RunCode::kRowColI:      // the same
    case RunCode::kEnvF:         // the same
      break;
    case RunCode::kJump:  // the entities here resume at Aux
      Lanes<kMasked>(m, s, [&](int, auto put) { put(s.Resume, op.Aux, false); });
      break;
    case RunCode::kJumpIfZero:  // the entities whose top is zero resume at Aux
      if ((op.Conv & kConvLeftInt) != 0) {
        Lanes<kMasked>(m, s,
                       [&](int e, auto put) { put(s.Resume, s.I[sp - 1][e] == 0 ? op.Aux : s.Resume[e], false); });
      } else {
        Lanes<kMasked>(m, s,
                       [&](int e, auto put) { put(s.Resume, s.F[sp - 1][e] == 0 ? op.Aux : s.Resume[e], false); });
      }
      break;
    case RunCode::kPushI:
      Lanes<kMasked>(m, s, [&](int, auto put) { put(s.I[sp], static_cast<int64_t>(op.Imm), false); });
      break;
    case RunCode::kPushF:
      Lanes<kMasked>(m, s, [&](int, auto put) { put(s.F[sp], std::bit_cast<double>(op.Imm), false); });
      break;
    case RunCode::kRegI:
      reg = column(op.A);
      Lanes<kMasked>(m, s, [&](int e, auto put) { put(s.I[sp], static_cast<int64_t>(reg[e]), false); });
      break;
    case RunCode::kRegF:
      reg = column(op.A);
      Lanes<kMasked>(m, s, [&](int e, auto put) {
        const double d = std::bit_cast<double>(reg[e]);
        put(s.F[sp], d, !eval_detail::FiniteFloat(d));
      });
      break;
    case RunCode::kNegI:  // wrapping, so that the smallest int is only marked
      Lanes<kMasked>(m, s, [&](int e, auto put) {
        const int64_t x = s.I[sp - 1][e];
        put(s.I[sp - 1], static_cast<int64_t>(0 - static_cast<uint64_t>(x)), x == INT64_MIN);
      });
      break;
    case RunCode::kNegF:
      Lanes<kMasked>(m, s, [&](int e, auto put) { put(s.F[sp - 1], -s.F[sp - 1][e], false); });
      break;
    case RunCode::kToFloat:
      Lanes<kMasked>(m, s, [&](int e, auto put) { put(s.F[sp - 1], static_cast<double>(s.I[sp - 1][e]), false); });
      break;
    case RunCode::kAddIIS:
      IntArith<kMasked, ExprOpCode::kAdd, From::kStack>(s, sp, reg, op, m);
      break;
    case RunCode::kAddIIR:
      IntArith<kMasked, ExprOpCode::kAdd, From::kReg>(s, sp, column(op.A), op, m);
      break;
    case RunCode::kAddIIC:
      IntArith<kMasked, ExprOpCode::kAdd, From::kConst>(s, sp, reg, op, m);
      break;
    case RunCode::kSubIIS:
      IntArith<kMasked, ExprOpCode::kSub, From::kStack>(s, sp, reg, op, m);
      break;
    case RunCode::kSubIIR:
      IntArith<kMasked, ExprOpCode::kSub, From::kReg>(s, sp, column(op.A), op, m);
      break;
    case RunCode::kSubIIC:
      IntArith<kMasked, ExprOpCode::kSub, From::kConst>(s, sp, reg, op, m);
      break;
    case RunCode::kMulIIS:
      IntArith<kMasked, ExprOpCode::kMul, From::kStack>(s, sp, reg, op, m);
      break;
    case RunCode::kMulIIR:
      IntArith<kMasked, ExprOpCode::kMul, From::kReg>(s, sp, column(op.A), op, m);
      break;
    case RunCode::kMulIIC:
      IntArith<kMasked, ExprOpCode::kMul, From::kConst>(s, sp, reg, op, m);
      break;
    case RunCode::kAddFS:
      FloatArithConv<kMasked, ExprOpCode::kAdd, From::kStack>(s, sp, reg, op, m);
      break;
    case RunCode::kAddFR:
      FloatArithConv<kMasked, ExprOpCode::kAdd, From::kReg>(s, sp, column(op.A), op, m);
      break;
    case RunCode::kAddFC:
      FloatArithConv<kMasked, ExprOpCode::kAdd, From::kConst>(s, sp, reg, op, m);
      break;
    case RunCode::kSubFS:
      FloatArithConv<kMasked, ExprOpCode::kSub, From::kStack>(s, sp, reg, op, m);
      break;
    case RunCode::kSubFR:
      FloatArithConv<kMasked, ExprOpCode::kSub, From::kReg>(s, sp, column(op.A), op, m);
      break;
    case RunCode::kSubFC:
      FloatArithConv<kMasked, ExprOpCode::kSub, From::kConst>(s, sp, reg, op, m);
      break;
    case RunCode::kMulFS:
      FloatArithConv<kMasked, ExprOpCode::kMul, From::kStack>(s, sp, reg, op, m);
      break;
    case RunCode::kMulFR:
      FloatArithConv<kMasked, ExprOpCode::kMul, From::kReg>(s, sp, column(op.A), op, m);
      break;
    case RunCode::kMulFC:
      FloatArithConv<kMasked, ExprOpCode::kMul, From::kConst>(s, sp, reg, op, m);
      break;
    case RunCode::kDivFS:
      FloatArithConv<kMasked, ExprOpCode::kDiv, From::kStack>(s, sp, reg, op, m);
      break;
    case RunCode::kDivFR:
      FloatArithConv<kMasked, ExprOpCode::kDiv, From::kReg>(s, sp, column(op.A), op, m);
      break;
    case RunCode::kDivFC:
      FloatArithConv<kMasked, ExprOpCode::kDiv, From::kConst>(s, sp, reg, op, m);
      break;
    case RunCode::kCmpIIS:
    case RunCode::kCmpFS:
      CompareConv<kMasked, From::kStack>(code == RunCode::kCmpIIS, s, sp, reg, op, m);
      break;
    case RunCode::kCmpIIR:
    case RunCode::kCmpFR:
      CompareConv<kMasked, From::kReg>(code == RunCode::kCmpIIR, s, sp, column(op.A), op, m);
      break;
    case RunCode::kCmpIIC:
    case RunCode::kCmpFC:
      CompareConv<kMasked, From::kConst>(code == RunCode::kCmpIIC, s, sp, reg, op, m);
      break;
  }
}

// Runs every operation of a specialised run form over `m` entities, leaving each entity's
// result in the result slot and marking the entities that faulted. `refresh` (null when the
// program never jumps) marks the operations where entities may leave or rejoin the path: a
// jump target, or the operation after a jump. Between those, an operation runs unmasked while
// every entity is on its path.
inline void RunBlock(const RunProgram& run, std::span<const uint64_t* const> columns, size_t base, int m, Scratch& s,
                     const uint8_t* refresh) {
  std::fill_n(s.Bad, m, uint8_t{0});
  // Every lane resumes at 0; lanes past m never run an operation, so they count as on the path
  // and the refresh below runs over the whole block, a loop of fixed length.
  std::fill_n(s.Resume, kBlock, int32_t{0});
  bool masked = false;
  const int n = static_cast<int>(run.Ops.size());
  for (int i = 0; i < n; ++i) {
    if (refresh != nullptr && refresh[i] != 0) {
      int on = 0;
      for (int e = 0; e < kBlock; ++e) {
        s.Active[e] = s.Resume[e] <= i ? 1 : 0;
        on += s.Active[e];
      }
      masked = on != kBlock;
    }
    const RunOp& op = run.Ops[static_cast<size_t>(i)];
    const int sp = run.DepthAt[static_cast<size_t>(i)];
    if (masked) {
      RunOne<true>(op, sp, columns, base, m, s);
    } else {
      RunOne<false>(op, sp, columns, base, m, s);
    }
  }
}

}  // namespace block_detail

// For every entity e (out.size() of them): out[e] = Eval(*run.Source, &regs_e, source_for(e)),
// where register r of regs_e is columns[r][e] (0 for a register past the columns given).
// `columns` must hold a column of out.size() words for every register the program reads;
// `source_for` maps an entity number to an OperandSource reference and is called only for
// the entities evaluated one by one.
template <class SourceFor>
void EvalBlock(const RunProgram& run, std::span<const uint64_t* const> columns, std::span<Answer> out,
               SourceFor&& source_for) {
  const auto one = [&](size_t e) {
    Registers regs{};
    const size_t nregs = std::min(columns.size(), regs.size());
    for (size_t r = 0; r < nregs; ++r) regs[r] = columns[r] != nullptr ? columns[r][e] : 0;
    out[e] = Eval(run, &regs, source_for(e));
  };
  // A block reads every register from its column: a program that reads past the columns
  // given runs one entity at a time, which reads such a register as 0.
  bool covered = true;
  for (const RunOp& op : run.Ops) {
    const auto c = static_cast<int>(op.Code);
    const bool reads = op.Code == RunCode::kRegI || op.Code == RunCode::kRegF ||
                       (c >= static_cast<int>(RunCode::kAddIIS) && (c - static_cast<int>(RunCode::kAddIIS)) % 3 == 1);
    if (reads && (op.A >= columns.size() || columns[op.A] == nullptr)) covered = false;
  }
  if (!run.Lowered || !run.Blockable || !covered) {
    for (size_t e = 0; e < out.size(); ++e) one(e);
    return;
  }
  const bool jumps = !run.Rejoin.empty();
  block_detail::Scratch s;
  if (jumps) {
    // Entities off the path compute too (their results are dropped): every slot they may read
    // starts initialised.
    for (int k = 0; k < run.Depth; ++k) {
      std::fill_n(s.I[k], block_detail::kBlock, int64_t{0});
      std::fill_n(s.F[k], block_detail::kBlock, 0.0);
    }
  }
  for (size_t base = 0; base < out.size(); base += block_detail::kBlock) {
    const int m = static_cast<int>(std::min<size_t>(block_detail::kBlock, out.size() - base));
    block_detail::RunBlock(run, columns, base, m, s, jumps ? run.Rejoin.data() : nullptr);
    for (int e = 0; e < m; ++e) {
      const size_t at = base + static_cast<size_t>(e);
      if (s.Bad[e] != 0) {
        one(at);  // the exact outcome, from the entity's own evaluation
      } else if (run.ResultSlot < 0) {
        out[at] = Answer{};
      } else if (run.ResultFloat) {
        out[at] = Answer{.Value = {.Float = true, .F = s.F[run.ResultSlot][e]}};
      } else {
        out[at] = Answer{.Value = {.Float = false, .I = s.I[run.ResultSlot][e]}};
      }
    }
  }
}

}  // namespace ot::calc
