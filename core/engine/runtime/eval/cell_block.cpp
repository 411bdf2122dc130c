#include "core/engine/runtime/eval/cell_block.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/eval_block.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/runtime/space/cell_words.h"
#include "core/engine/spatial/lanes.h"

namespace ot::eval {
namespace {

using calc::ExprOpCode;

ExprOpCode CodeOf(const model::ExprOp& op) { return static_cast<ExprOpCode>(op.Code); }
bool Jumps(const model::ExprOp& op) {
  return CodeOf(op) == ExprOpCode::kJump || CodeOf(op) == ExprOpCode::kJumpIfZero;
}

// The int kernels' loops run whole chunks of 64 cells, loops of fixed length that the
// compiler takes several cells at a time (written without branches or overflow builtins so
// that it can, and unrolled so that no count or branch comes between a few lanes' cells), then
// the rest one by one. A chunk of 64 keeps the chunk's own count, branch and (for the sums)
// the fold of its lanes' overflow bits small beside its cells' work; a block of kCells is a
// whole number of chunks.
constexpr size_t kChunk = 64;
static_assert(CellBlock::kCells % kChunk == 0);

// The cells' a + b or a - b in wrapping arithmetic; false when some cell's exact result
// leaves the int64 range. The top bit of `over` tells: a sum overflows when its sign differs
// from both operands', a difference when the operands' signs differ and its sign differs from
// a's.
template <ExprOpCode kCode>
[[gnu::always_inline]] inline bool WrappingWords(const uint64_t* __restrict a, const uint64_t* __restrict b, size_t n,
                                                 uint64_t* __restrict words) {
  static_assert(kCode == ExprOpCode::kAdd || kCode == ExprOpCode::kSub);
  constexpr bool kSum = kCode == ExprOpCode::kAdd;
  uint64_t over = 0;
  size_t k = 0;
  for (; k + kChunk <= n; k += kChunk) {
#pragma GCC unroll 16
    for (size_t j = k; j < k + kChunk; ++j) {
      const uint64_t r = kSum ? a[j] + b[j] : a[j] - b[j];
      over |= kSum ? (a[j] ^ r) & (b[j] ^ r) : (a[j] ^ b[j]) & (a[j] ^ r);
      words[j] = r;
    }
  }
  for (; k < n; ++k) {
    const uint64_t r = kSum ? a[k] + b[k] : a[k] - b[k];
    over |= kSum ? (a[k] ^ r) & (b[k] ^ r) : (a[k] ^ b[k]) & (a[k] ^ r);
    words[k] = r;
  }
  return (over >> 63) == 0;
}

// Per cell x where a CMP b holds, else y, chosen by a mask rather than a branch: words, or
// narrow ints.
template <ExprOpCode kCmp, class T>
[[gnu::always_inline]] inline void ChosenWords(const T* __restrict a, const T* __restrict b, const T* __restrict x,
                                               const T* __restrict y, size_t n, T* __restrict words) {
  const auto mask = [](T p, T q) {
    return static_cast<T>(T{0} - T{calc::eval_detail::Holds(kCmp, static_cast<int64_t>(p), static_cast<int64_t>(q))});
  };
  size_t k = 0;
  for (; k + kChunk <= n; k += kChunk) {
#pragma GCC unroll 16
    for (size_t j = k; j < k + kChunk; ++j) {
      const T chosen = mask(a[j], b[j]);
      words[j] = (x[j] & chosen) | (y[j] & ~chosen);
    }
  }
  for (; k < n; ++k) {
    const T chosen = mask(a[k], b[k]);
    words[k] = (x[k] & chosen) | (y[k] & ~chosen);
  }
}

// Per cell a + b, a - b or a x b of narrow ints, none of which overflows: operands of at most
// 16 bits give results well inside 32.
template <ExprOpCode kCode>
[[gnu::always_inline]] inline void NarrowArith(const int32_t* __restrict a, const int32_t* __restrict b, size_t n,
                                               int32_t* __restrict ints) {
  static_assert(kCode == ExprOpCode::kAdd || kCode == ExprOpCode::kSub || kCode == ExprOpCode::kMul);
  const auto op = [](int32_t p, int32_t q) {
    if constexpr (kCode == ExprOpCode::kAdd) return p + q;
    if constexpr (kCode == ExprOpCode::kSub) return p - q;
    return p * q;
  };
  size_t k = 0;
  for (; k + kChunk <= n; k += kChunk) {
#pragma GCC unroll 16
    for (size_t j = k; j < k + kChunk; ++j) ints[j] = op(a[j], b[j]);
  }
  for (; k < n; ++k) ints[k] = op(a[k], b[k]);
}

#if defined(__x86_64__) || defined(__i386__)
// The same built for processors with AVX2: four cells at a time, the same words.
template <ExprOpCode kCode>
[[gnu::target("avx2")]] bool WrappingWordsWide(const uint64_t* a, const uint64_t* b, size_t n, uint64_t* words) {
  return WrappingWords<kCode>(a, b, n, words);
}

template <ExprOpCode kCmp, class T>
[[gnu::target("avx2")]] void ChosenWordsWide(const T* a, const T* b, const T* x, const T* y, size_t n, T* words) {
  ChosenWords<kCmp>(a, b, x, y, n, words);
}

// Eight cells at a time.
template <ExprOpCode kCode>
[[gnu::target("avx2")]] void NarrowArithWide(const int32_t* a, const int32_t* b, size_t n, int32_t* ints) {
  NarrowArith<kCode>(a, b, n, ints);
}
#endif

// Whether an int constant fits 16 bits, as the narrow cells do.
bool NarrowConstant(uint64_t imm) {
  const auto v = static_cast<int64_t>(imm);
  return v >= INT16_MIN && v <= INT16_MAX;
}

}  // namespace

std::optional<CellBlock> CellBlock::Of(const model::ExprProgram& program, const space::World& world) {
  const size_t n = program.Ops.size();
  std::vector<bool> target(n + 1, false);
  for (const model::ExprOp& op : program.Ops) {
    if (Jumps(op) && op.Jump >= 0) target[std::min(static_cast<size_t>(op.Jump), n)] = true;
  }
  CellBlock block;
  block.program_ = std::make_unique<model::ExprProgram>();
  model::ExprProgram& out = *block.program_;
  out.Raw = program.Raw;
  out.Kind = program.Kind;
  out.Depth = program.Depth;
  // at[i]: the position of operation i in the rewritten program (at[n]: its end).
  std::vector<int64_t> at(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    at[i] = static_cast<int64_t>(out.Ops.size());
    const model::ExprOp& op = program.Ops[i];
    const bool read_here = CodeOf(op) == ExprOpCode::kPushCell && i + 1 < n && !target[i + 1] &&
                           CodeOf(program.Ops[i + 1]) == ExprOpCode::kCallEnv &&
                           program.Ops[i + 1].Func == calc::kExprFuncCellValue && program.Ops[i + 1].Argc == 1;
    if (!read_here) {
      out.Ops.push_back(op);
      continue;
    }
    const int64_t layer = program.Ops[i + 1].Layer;
    if (layer < 0 || layer >= world.LayerCount()) return std::nullopt;
    size_t reg = 0;
    while (reg < block.layers_.size() && block.layers_[reg] != layer) ++reg;
    if (reg == block.layers_.size()) {
      if (reg >= calc::Registers{}.size()) return std::nullopt;
      block.layers_.push_back(layer);
      block.floats_.push_back(world.Layer(layer).Float ? 1 : 0);
    }
    const model::ExprKind kind = block.floats_[reg] != 0 ? model::ExprKind::kFloat : model::ExprKind::kInt;
    out.Ops.push_back(model::ExprOp{.Code = static_cast<model::ExprOpCode>(ExprOpCode::kPushField),
                                    .Kind = kind,
                                    .Reg = static_cast<uint8_t>(reg)});
    at[i + 1] = at[i];
    ++i;
  }
  at[n] = static_cast<int64_t>(out.Ops.size());
  for (model::ExprOp& op : out.Ops) {
    if (Jumps(op) && op.Jump >= 0) op.Jump = at[std::min(static_cast<size_t>(op.Jump), n)];
  }
  for (size_t r = 0; r < block.layers_.size(); ++r) {
    const model::ExprKind kind = block.floats_[r] != 0 ? model::ExprKind::kFloat : model::ExprKind::kInt;
    out.Fields.push_back(model::ExprField{.Field = static_cast<model::FieldIdx>(block.layers_[r]), .Kind = kind});
  }
  block.run_ = calc::Lower(out);
  if (!block.run_.Lowered || !block.run_.Blockable) return std::nullopt;
  block.words_.assign(block.layers_.size(), std::vector<uint64_t>(static_cast<size_t>(kCells)));
  for (const std::vector<uint64_t>& w : block.words_) block.columns_.push_back(w.data());
  block.narrow_.assign(block.layers_.size(), std::vector<int32_t>(static_cast<size_t>(kCells)));
  block.answers_.resize(static_cast<size_t>(kCells));
  block.FindIntShape();
  return block;
}

CellBlock::IntOperand CellBlock::IntOperandOf(const calc::RunOp& op, bool reg) {
  if (reg) {
    if (op.A >= columns_.size() || floats_[op.A] != 0) return {};
    return {.Words = columns_[op.A], .Narrow = narrow_[op.A].data()};
  }
  constants_.emplace_back(static_cast<size_t>(kCells), op.Imm);
  if (!NarrowConstant(op.Imm)) return {.Words = constants_.back().data()};
  narrow_constants_.emplace_back(static_cast<size_t>(kCells), static_cast<int32_t>(static_cast<int64_t>(op.Imm)));
  return {.Words = constants_.back().data(), .Narrow = narrow_constants_.back().data()};
}

void CellBlock::FindIntShape() {
  using calc::RunCode;
  const std::vector<calc::RunOp>& ops = run_.Ops;
  if (run_.ResultFloat || run_.ResultSlot != 0) return;
  // The columns of an operation that pushes an int register or an int constant.
  const auto pushed = [&](const calc::RunOp& op) -> IntOperand {
    if (op.Code != RunCode::kRegI && op.Code != RunCode::kPushI) return {};
    return IntOperandOf(op, op.Code == RunCode::kRegI);
  };
  // The kernels by run code (arithmetic: b from a register, then from a constant) and by
  // comparison.
  static constexpr struct {
    RunCode Reg, Const;
    IntKernel Kernel;
    NarrowKernel Narrow;
  } kAriths[] = {
      {RunCode::kAddIIR, RunCode::kAddIIC, &ArithWords<ExprOpCode::kAdd>, &ArithInts<ExprOpCode::kAdd>},
      {RunCode::kSubIIR, RunCode::kSubIIC, &ArithWords<ExprOpCode::kSub>, &ArithInts<ExprOpCode::kSub>},
      {RunCode::kMulIIR, RunCode::kMulIIC, &ArithWords<ExprOpCode::kMul>, &ArithInts<ExprOpCode::kMul>},
  };
  static constexpr struct {
    ExprOpCode Cmp;
    IntKernel Kernel;
    NarrowKernel Narrow;
  } kSelects[] = {
      {ExprOpCode::kLt, &SelectWords<ExprOpCode::kLt>, &SelectInts<ExprOpCode::kLt>},
      {ExprOpCode::kLe, &SelectWords<ExprOpCode::kLe>, &SelectInts<ExprOpCode::kLe>},
      {ExprOpCode::kGt, &SelectWords<ExprOpCode::kGt>, &SelectInts<ExprOpCode::kGt>},
      {ExprOpCode::kGe, &SelectWords<ExprOpCode::kGe>, &SelectInts<ExprOpCode::kGe>},
      {ExprOpCode::kEq, &SelectWords<ExprOpCode::kEq>, &SelectInts<ExprOpCode::kEq>},
      {ExprOpCode::kNe, &SelectWords<ExprOpCode::kNe>, &SelectInts<ExprOpCode::kNe>},
  };
  IntKernel kernel = nullptr;
  NarrowKernel narrow = nullptr;
  if (ops.size() == 2) {
    // a, then the int operation with b from a register or a constant.
    for (const auto& arith : kAriths) {
      if (ops[1].Code != arith.Reg && ops[1].Code != arith.Const) continue;
      kernel = arith.Kernel;
      narrow = arith.Narrow;
      int_operands_ = {pushed(ops[0]), IntOperandOf(ops[1], ops[1].Code == arith.Reg), IntOperand{}, IntOperand{}};
    }
    if (int_operands_[0].Words == nullptr || int_operands_[1].Words == nullptr) return;
  } else if (ops.size() == 6) {
    // if(a CMP b, x, y): a; compare with b; on to y when false; x; past the end; y.
    const bool reg = ops[1].Code == RunCode::kCmpIIR;
    if ((!reg && ops[1].Code != RunCode::kCmpIIC) || ops[2].Code != RunCode::kJumpIfZero || ops[2].Aux != 5 ||
        (ops[2].Conv & calc::kConvLeftInt) == 0 || ops[4].Code != RunCode::kJump || ops[4].Aux < 6) {
      return;
    }
    for (const auto& select : kSelects) {
      if (static_cast<ExprOpCode>(ops[1].Cmp) != select.Cmp) continue;
      kernel = select.Kernel;
      narrow = select.Narrow;
    }
    int_operands_ = {pushed(ops[0]), IntOperandOf(ops[1], reg), pushed(ops[3]), pushed(ops[5])};
    for (const IntOperand& operand : int_operands_) {
      if (operand.Words == nullptr) return;
    }
  }
  int_kernel_ = kernel;
  // Narrow when every operand the kernel reads is.
  for (size_t k = 0; k < (ops.size() == 2 ? 2 : 4); ++k) {
    if (int_operands_[k].Narrow == nullptr) narrow = nullptr;
  }
  narrow_kernel_ = kernel != nullptr ? narrow : nullptr;
}

template <ExprOpCode kCode>
bool CellBlock::ArithWords(const CellBlock& block, size_t n, uint64_t* words) {
  const uint64_t* a = block.int_operands_[0].Words;
  const uint64_t* b = block.int_operands_[1].Words;
  if constexpr (kCode == ExprOpCode::kAdd || kCode == ExprOpCode::kSub) {
#if defined(__x86_64__) || defined(__i386__)
    if (spatialalgo::WideLanes()) return WrappingWordsWide<kCode>(a, b, n, words);
#endif
    return WrappingWords<kCode>(a, b, n, words);
  } else {
    bool fits = true;
    // Unrolled: the loop's own count and branch would cost as much as each cell's operation.
#pragma GCC unroll 8
    for (size_t k = 0; k < n; ++k) {
      int64_t r = 0;
      fits &= calc::eval_detail::ExactInt(kCode, static_cast<int64_t>(a[k]), static_cast<int64_t>(b[k]), &r);
      words[k] = static_cast<uint64_t>(r);
    }
    return fits;
  }
}

template <ExprOpCode kCode>
bool CellBlock::SelectWords(const CellBlock& block, size_t n, uint64_t* words) {
  const auto& o = block.int_operands_;
#if defined(__x86_64__) || defined(__i386__)
  if (spatialalgo::WideLanes()) {
    ChosenWordsWide<kCode>(o[0].Words, o[1].Words, o[2].Words, o[3].Words, n, words);
    return true;
  }
#endif
  ChosenWords<kCode>(o[0].Words, o[1].Words, o[2].Words, o[3].Words, n, words);
  return true;
}

template <ExprOpCode kCode>
void CellBlock::ArithInts(const CellBlock& block, size_t n, int32_t* ints) {
  const auto& o = block.int_operands_;
#if defined(__x86_64__) || defined(__i386__)
  if (spatialalgo::WideLanes()) {
    NarrowArithWide<kCode>(o[0].Narrow, o[1].Narrow, n, ints);
    return;
  }
#endif
  NarrowArith<kCode>(o[0].Narrow, o[1].Narrow, n, ints);
}

template <ExprOpCode kCode>
void CellBlock::SelectInts(const CellBlock& block, size_t n, int32_t* ints) {
  const auto& o = block.int_operands_;
#if defined(__x86_64__) || defined(__i386__)
  if (spatialalgo::WideLanes()) {
    ChosenWordsWide<kCode>(o[0].Narrow, o[1].Narrow, o[2].Narrow, o[3].Narrow, n, ints);
    return;
  }
#endif
  ChosenWords<kCode>(o[0].Narrow, o[1].Narrow, o[2].Narrow, o[3].Narrow, n, ints);
}

bool CellBlock::ReadColumns(const space::World& world, int64_t first, int64_t n) {
  for (size_t r = 0; r < layers_.size(); ++r) {
    if (!space::ReadWords(world.Layer(layers_[r]).Cells, first, n, floats_[r] != 0, words_[r].data())) return false;
  }
  return true;
}

bool CellBlock::RunIntWords(const space::World& world, int64_t first, int64_t n, uint64_t* words) {
  if (int_kernel_ == nullptr || !ReadColumns(world, first, n)) return false;
  return int_kernel_(*this, static_cast<size_t>(n), words);
}

bool CellBlock::RunNarrowInts(const space::World& world, int64_t first, int64_t n, int32_t* ints) {
  if (narrow_kernel_ == nullptr) return false;
  for (size_t r = 0; r < layers_.size(); ++r) {
    if (!space::ReadNarrowInts(world.Layer(layers_[r]).Cells, first, n, narrow_[r].data())) return false;
  }
  // The kernel takes the block's cells up to a whole number of chunks, none of them a loop of
  // one cell at a time: the columns hold kCells, and the cells past n (read for an earlier
  // block, or zero) are as narrow as any, so their results are exact and simply unused.
  const size_t whole = (static_cast<size_t>(n) + kChunk - 1) / kChunk * kChunk;
  narrow_kernel_(*this, whole, ints);
  return true;
}

bool CellBlock::Run(const space::World& world, int64_t first, int64_t n) {
  if (!ReadColumns(world, first, n)) return false;
  calc::ConstSource none;  // a blockable program reads no source
  calc::EvalBlock(run_, columns_, std::span<calc::Answer>(answers_.data(), static_cast<size_t>(n)),
                  [&](size_t) -> calc::ConstSource& { return none; });
  return true;
}

}  // namespace ot::eval
