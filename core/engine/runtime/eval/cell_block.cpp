#include "core/engine/runtime/eval/cell_block.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/eval_block.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/runtime/eval/env_call.h"
#include "core/engine/runtime/space/cell_words.h"
#include "core/engine/spatial/lanes.h"

namespace ot::eval {
namespace {

using calc::ExprOpCode;

ExprOpCode CodeOf(const model::ExprOp& op) { return static_cast<ExprOpCode>(op.Code); }
bool Jumps(const model::ExprOp& op) { return CodeOf(op) == ExprOpCode::kJump || CodeOf(op) == ExprOpCode::kJumpIfZero; }

// The most operations of a program with branches that a block evaluates; a longer one runs
// one cell at a time over the block's registers. A forest fire's rule of some thirty
// operations runs twice as fast one cell at a time; the choices of an int layer's regrowth,
// six operations, run fastest in blocks.
constexpr size_t kMostMaskedOps = 16;

// The comparison that holds exactly when `code` does not, for values that are not NaN.
std::optional<ExprOpCode> Inverse(ExprOpCode code) {
  switch (code) {
    case ExprOpCode::kLt:
      return ExprOpCode::kGe;
    case ExprOpCode::kLe:
      return ExprOpCode::kGt;
    case ExprOpCode::kGt:
      return ExprOpCode::kLe;
    case ExprOpCode::kGe:
      return ExprOpCode::kLt;
    case ExprOpCode::kEq:
      return ExprOpCode::kNe;
    case ExprOpCode::kNe:
      return ExprOpCode::kEq;
    default:
      return std::nullopt;
  }
}

// Where an evaluation that reaches operation i goes on, past the jumps it would take there.
int64_t Past(const model::ExprProgram& program, int64_t i) {
  const auto n = static_cast<int64_t>(program.Ops.size());
  // Jumps only lead forward, so the walk ends.
  while (i < n && CodeOf(program.Ops[static_cast<size_t>(i)]) == ExprOpCode::kJump &&
         program.Ops[static_cast<size_t>(i)].Jump > i) {
    i = program.Ops[static_cast<size_t>(i)].Jump;
  }
  return std::min(i, n);
}

// The and(), or() and if() chains that push an int constant only for a jump if zero to test
// it (`or(a, or(b, c))` pushes its answer for the or() around it): the push becomes the jump
// that test takes, and a jump to a jump goes where that one leads. The same answers, with
// fewer operations on every path; the stack at each operation a path still reaches is as it
// was.
void ThreadJumps(model::ExprProgram& program) {
  const auto n = static_cast<int64_t>(program.Ops.size());
  for (int64_t i = 0; i < n; ++i) {
    model::ExprOp& op = program.Ops[static_cast<size_t>(i)];
    if (CodeOf(op) != ExprOpCode::kPushConst || op.Const.Float) continue;
    const int64_t test = Past(program, i + 1);
    if (test >= n || CodeOf(program.Ops[static_cast<size_t>(test)]) != ExprOpCode::kJumpIfZero) continue;
    const model::ExprOp& jz = program.Ops[static_cast<size_t>(test)];
    if (jz.Jump <= test) continue;
    const int64_t to = op.Const.I != 0 ? test + 1 : jz.Jump;
    op = model::ExprOp{.Code = static_cast<model::ExprOpCode>(ExprOpCode::kJump), .Jump = to};
  }
  for (model::ExprOp& op : program.Ops) {
    if (Jumps(op) && op.Jump >= 0 && op.Jump < n) op.Jump = Past(program, op.Jump);
  }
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


// Whether `op` may be part of a location fixed by the cell and the grid's layout: the cell,
// constants, arithmetic, comparisons, pure builtins, and the layout's builtins (coordinates,
// located_at, neighbour()); not one that reads the world's state, a field, the turn or the
// stream, nor a jump.
bool LayoutOperation(const model::ExprOp& op) {
  switch (CodeOf(op)) {
    case ExprOpCode::kPushCell:
    case ExprOpCode::kPushConst:
    case ExprOpCode::kNeg:
    case ExprOpCode::kToFloat:
    case ExprOpCode::kAdd:
    case ExprOpCode::kSub:
    case ExprOpCode::kMul:
    case ExprOpCode::kDiv:
    case ExprOpCode::kLt:
    case ExprOpCode::kLe:
    case ExprOpCode::kGt:
    case ExprOpCode::kGe:
    case ExprOpCode::kEq:
    case ExprOpCode::kNe:
    case ExprOpCode::kCall:
      return true;
    case ExprOpCode::kCallEnv:
      return op.Func == calc::kExprFuncRowOf || op.Func == calc::kExprFuncColOf ||
             op.Func == calc::kExprFuncLocatedAt || op.Func == calc::kExprFuncNeighbour;
    default:
      return false;
  }
}

// The change in stack depth of a layout operation; nullopt for any other.
std::optional<int64_t> LayoutDepthChange(const model::ExprOp& op) {
  if (!LayoutOperation(op)) return std::nullopt;
  const std::optional<int64_t> pops = calc::PopsOf(op);
  if (!pops) return std::nullopt;
  return 1 - *pops;
}

// Where the operations that push the location read by the cell_value() at `read` begin, when
// they are a run no jump lands inside (the first may be a target) that depends only on the
// cell and the layout; nullopt otherwise.
std::optional<size_t> LayoutLocationStart(const model::ExprProgram& program, size_t read,
                                          const std::vector<bool>& target) {
  int64_t pushed = 0;
  for (size_t k = read; k-- > 0;) {
    if (target[k + 1]) return std::nullopt;
    const std::optional<int64_t> change = LayoutDepthChange(program.Ops[k]);
    if (!change) return std::nullopt;
    pushed += *change;
    if (pushed == 1) return k;
  }
  return std::nullopt;
}

// Whether two operations of a layout location are the same (the distance builtins' grid
// shape is the one grid's in every program).
bool SameOp(const model::ExprOp& a, const model::ExprOp& b) {
  return a.Code == b.Code && a.Kind == b.Kind && a.Const.Float == b.Const.Float && a.Const.I == b.Const.I &&
         std::bit_cast<uint64_t>(a.Const.F) == std::bit_cast<uint64_t>(b.Const.F) && a.Func == b.Func &&
         a.Argc == b.Argc && a.Layer == b.Layer && a.Attr == b.Attr;
}

// The operand source of a location worked out for one cell: the cell, and the layout's
// builtins answered by the world; nothing else is asked.
struct LayoutOperands {
  space::Access access{};
  spatial::LocationID cell{};

  calc::Answer Age(const model::ExprOp&) { return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kNoValue}; }
  calc::Answer Path(const model::ExprOp&) { return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kNoValue}; }
  calc::Answer Payload(const model::ExprOp&) { return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kNoValue}; }
  calc::Answer Cell(const model::ExprOp&) { return calc::Answer{.Value = {.Float = false, .I = cell.Value()}}; }
  calc::Answer Turn(const model::ExprOp&) { return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kNoValue}; }
  calc::Answer Env(const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
    return EnvCall(access, model::Frame::kLive, op, x, y);
  }
  ot::random::Pcg* Rand() { return nullptr; }
};

}  // namespace

int CellBlock::PlacesOf(const model::ExprProgram& program, size_t from, size_t to, const space::World& world) {
  const std::span<const model::ExprOp> ops(program.Ops.data() + from, to - from);
  for (size_t p = 0; p < places_.size(); ++p) {
    const std::vector<model::ExprOp>& have = places_[p].Ops;
    if (std::equal(have.begin(), have.end(), ops.begin(), ops.end(), SameOp)) return static_cast<int>(p);
  }
  const int64_t cells = world.CellCount();
  if (cells >= static_cast<int64_t>(kNoPlace)) return -1;
  model::ExprProgram location{.Raw = program.Raw, .Ops = {ops.begin(), ops.end()}, .Kind = model::ExprKind::kInt,
                              .Depth = program.Depth};
  PlacedCells placed{.Ops = location.Ops, .Cells = std::vector<uint32_t>(static_cast<size_t>(cells), kNoPlace)};
  LayoutOperands src{.access = {.World = &world, .Search = nullptr}};
  for (int64_t i = 0; i < cells; ++i) {
    src.cell = world.Location(i);
    const calc::Answer at = calc::Eval(location, nullptr, src);
    // The failures, a float location and one the grid does not index are the cell's own
    // evaluation's to answer.
    if (at.Outcome != calc::Outcome::kOK || at.Value.Float) continue;
    const spatial::LocationID id(at.Value.I);
    if (!id.Placed()) continue;
    if (const std::optional<int64_t> index = world.Index(id)) placed.Cells[static_cast<size_t>(i)] = static_cast<uint32_t>(*index);
  }
  places_.push_back(std::move(placed));
  return static_cast<int>(places_.size() - 1);
}

int CellBlock::RegisterOf(const Read& read, const space::World& world) {
  for (size_t r = 0; r < reads_.size(); ++r) {
    const Read& have = reads_[r];
    if (have.Kind == read.Kind && have.Layer == read.Layer && have.Slot == read.Slot && have.Places == read.Places) {
      return static_cast<int>(r);
    }
  }
  if (reads_.size() >= calc::Registers{}.size()) return -1;
  Read added = read;
  if (read.Kind != ReadKind::kAt) {
    around_ = true;
    const auto plane = std::find(plane_layers_.begin(), plane_layers_.end(), read.Layer);
    added.Plane = static_cast<int>(plane - plane_layers_.begin());
    if (plane == plane_layers_.end()) plane_layers_.push_back(read.Layer);
  }
  added.Float = read.Kind != ReadKind::kCount && world.Layer(read.Layer).Float;
  reads_.push_back(added);
  layers_.push_back(read.Layer);
  floats_.push_back(added.Float ? 1 : 0);
  return static_cast<int>(reads_.size() - 1);
}

std::optional<CellBlock> CellBlock::Of(const model::ExprProgram& program, const space::World& world) {
  const size_t n = program.Ops.size();
  std::vector<bool> target(n + 1, false);
  for (const model::ExprOp& op : program.Ops) {
    if (Jumps(op) && op.Jump >= 0) target[std::min(static_cast<size_t>(op.Jump), n)] = true;
  }
  // Whether operations i .. i + k - 1 exist and no jump lands inside them.
  const auto run_of = [&](size_t i, size_t k) {
    if (i + k > n) return false;
    for (size_t j = i + 1; j < i + k; ++j) {
      if (target[j]) return false;
    }
    return true;
  };
  const auto env_call = [&](size_t i, model::ExprFunc func, int64_t argc) {
    const model::ExprOp& op = program.Ops[i];
    return CodeOf(op) == ExprOpCode::kCallEnv && op.Func == func && op.Argc == argc;
  };
  const auto layer_ok = [&](int64_t layer) { return layer >= 0 && layer < world.LayerCount(); };
  CellBlock block;
  block.program_ = std::make_unique<model::ExprProgram>();
  model::ExprProgram& out = *block.program_;
  out.Raw = program.Raw;
  out.Kind = program.Kind;
  out.Depth = program.Depth;
  // placed[i]: the cell_value() whose location operations from i compute, when that location
  // depends only on the cell and the layout (0: none; a read is never operation 0).
  std::vector<size_t> placed(n, 0);
  if (world.Grid()) {
    for (size_t j = 0; j < n; ++j) {
      if (!env_call(j, calc::kExprFuncCellValue, 1)) continue;
      if (const std::optional<size_t> from = LayoutLocationStart(program, j, target)) placed[*from] = j;
    }
  }
  // at[i]: the position of operation i in the rewritten program (at[n]: its end).
  std::vector<int64_t> at(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    at[i] = static_cast<int64_t>(out.Ops.size());
    const model::ExprOp& op = program.Ops[i];
    // The read the operations from i make, and how many they are.
    std::optional<Read> read;
    size_t taken = 0;
    if (CodeOf(op) == ExprOpCode::kPushCell) {
      if (run_of(i, 2) && env_call(i + 1, calc::kExprFuncCellValue, 1)) {
        read = Read{.Kind = ReadKind::kAt, .Layer = program.Ops[i + 1].Layer};
        taken = 2;
      } else if (world.Grid() && run_of(i, 2) && env_call(i + 1, calc::kExprFuncCountNeighbours, 1)) {
        read = Read{.Kind = ReadKind::kCount, .Layer = program.Ops[i + 1].Layer};
        taken = 2;
      } else if (world.Grid() && run_of(i, 2) && env_call(i + 1, calc::kExprFuncSumNeighbours, 1)) {
        read = Read{.Kind = ReadKind::kSum, .Layer = program.Ops[i + 1].Layer};
        taken = 2;
      } else if (world.Grid() && run_of(i, 4) && CodeOf(program.Ops[i + 1]) == ExprOpCode::kPushConst &&
                 !program.Ops[i + 1].Const.Float && env_call(i + 2, calc::kExprFuncNeighbour, 2) &&
                 env_call(i + 3, calc::kExprFuncCellValue, 1)) {
        // The slot of the direction in the grid's neighbourhood, as neighbour() finds it.
        const int64_t direction = program.Ops[i + 1].Const.I;
        const int8_t slot = direction >= 0 && direction < static_cast<int64_t>(spatial::kSlots.size())
                                ? spatial::kSlots[static_cast<size_t>(direction)]
                                : int8_t{-1};
        const int slots = spatial::Directions(world.Env().Neighbourhood);
        read = Read{.Kind = ReadKind::kNeighbour, .Layer = program.Ops[i + 3].Layer, .Slot = slot < slots ? slot : -1};
        taken = 4;
      }
    }
    if (!read && placed[i] != 0) {
      const size_t j = placed[i];
      const int places = block.PlacesOf(program, i, j, world);
      if (places < 0) return std::nullopt;
      read = Read{.Kind = ReadKind::kPlaced, .Layer = program.Ops[j].Layer, .Places = places};
      taken = j + 1 - i;
    }
    if (!read && CodeOf(op) == ExprOpCode::kCall && op.Func == calc::kExprFuncNot && op.Argc == 1 && !target[i] &&
        !out.Ops.empty() && Inverse(CodeOf(out.Ops.back()))) {
      // not() of a comparison, as or() tests each operand, is the opposite comparison: the
      // values compared are finite (a non-finite one stops the evaluation where it is made).
      out.Ops.back().Code = static_cast<model::ExprOpCode>(*Inverse(CodeOf(out.Ops.back())));
      continue;
    }
    if (!read && CodeOf(op) == ExprOpCode::kCall && op.Func == calc::kExprFuncNot && op.Argc == 1) {
      // not(x) of any other x is x == 0: a comparison a block runs.
      out.Ops.push_back(model::ExprOp{.Code = static_cast<model::ExprOpCode>(ExprOpCode::kPushConst),
                                      .Kind = model::ExprKind::kInt,
                                      .Const = {.Float = false, .I = 0}});
      out.Ops.push_back(
          model::ExprOp{.Code = static_cast<model::ExprOpCode>(ExprOpCode::kEq), .Kind = model::ExprKind::kInt});
      out.Depth = program.Depth + 1;
      continue;
    }
    if (!read) {
      out.Ops.push_back(op);
      continue;
    }
    if (!layer_ok(read->Layer)) return std::nullopt;
    const int reg = block.RegisterOf(*read, world);
    if (reg < 0) return std::nullopt;
    const model::ExprKind kind =
        block.floats_[static_cast<size_t>(reg)] != 0 ? model::ExprKind::kFloat : model::ExprKind::kInt;
    out.Ops.push_back(model::ExprOp{.Code = static_cast<model::ExprOpCode>(ExprOpCode::kPushField),
                                    .Kind = kind,
                                    .Reg = static_cast<uint8_t>(reg)});
    for (size_t j = i + 1; j < i + taken; ++j) at[j] = at[i];
    i += taken - 1;
  }
  at[n] = static_cast<int64_t>(out.Ops.size());
  for (model::ExprOp& op : out.Ops) {
    if (Jumps(op) && op.Jump >= 0) op.Jump = at[std::min(static_cast<size_t>(op.Jump), n)];
  }
  ThreadJumps(out);
  for (size_t r = 0; r < block.layers_.size(); ++r) {
    const model::ExprKind kind = block.floats_[r] != 0 ? model::ExprKind::kFloat : model::ExprKind::kInt;
    out.Fields.push_back(model::ExprField{.Field = static_cast<model::FieldIdx>(r), .Kind = kind});
  }
  block.run_ = calc::Lower(out);
  if (!block.run_.Lowered) return std::nullopt;
  // A block runs every operation of a program for every cell, those off the cell's path
  // masked: past a few branches the cells' own paths are the shorter work.
  if (!block.run_.Blockable || (!block.run_.Rejoin.empty() && block.run_.Ops.size() > kMostMaskedOps)) {
    if (block.reads_.empty()) return std::nullopt;  // the block would read nothing for its cells
    block.per_cell_ = true;
    block.reads_cell_ = std::any_of(out.Ops.begin(), out.Ops.end(), [](const model::ExprOp& op) {
      return CodeOf(op) == ExprOpCode::kPushCell || CodeOf(op) == ExprOpCode::kCallEnv;
    });
    calc::KeepLowered(*block.program_);
  }
  const auto cells = static_cast<size_t>(kCells);
  block.words_.assign(block.layers_.size(), std::vector<uint64_t>(cells));
  for (const std::vector<uint64_t>& w : block.words_) block.columns_.push_back(w.data());
  block.narrow_.assign(block.layers_.size(), std::vector<int32_t>(cells));
  block.answers_.resize(cells);
  block.irregular_.assign(cells, 0);
  block.planes_.resize(block.plane_layers_.size());
  if (block.around_) {
    block.step_.resize(cells);
    block.missing_.resize(cells);
  }
  // The int kernels read their operands at the cell.
  if (!block.around_ && !block.per_cell_) block.FindIntShape();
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

bool CellBlock::Prepare(const space::World& world) {
  const int64_t cells = world.CellCount();
  for (size_t p = 0; p < plane_layers_.size(); ++p) {
    const spatial::Layer& layer = world.Layer(plane_layers_[p]);
    planes_[p].resize(static_cast<size_t>(cells));
    for (int64_t first = 0; first < cells; first += kCells) {
      const int64_t n = std::min(kCells, cells - first);
      if (!space::ReadWords(layer.Cells, first, n, layer.Float, planes_[p].data() + first)) return false;
    }
  }
  return true;
}

namespace {

// The words of slot `slot`'s neighbour of cells first .. first + n - 1 from `plane` (every
// cell of the grid), as spatialalgo::NeighbourCell finds it: 0, with `missing` set, where
// there is none.
void Neighbours(const spatial::Shape& shape, int slot, const uint64_t* plane, int64_t first, int64_t n, uint64_t* out,
                uint8_t* missing) {
  const int64_t cols = shape.Cols;
  const bool wraps = shape.Boundary == spatial::Boundary::kToroidal;
  const int64_t dr = slot < 0 ? 0 : spatial::kOffsets[static_cast<size_t>(slot)].Row;
  const int64_t dc = slot < 0 ? 0 : spatial::kOffsets[static_cast<size_t>(slot)].Col;
  for (int64_t i = first; i < first + n;) {
    const int64_t row = i / cols;
    const int64_t c0 = i - row * cols;
    const int64_t c1 = std::min(cols, c0 + (first + n - i));
    uint64_t* o = out + (i - first);
    uint8_t* m = missing + (i - first);
    const int64_t count = c1 - c0;
    int64_t nr = row + dr;
    if (wraps) nr = nr < 0 ? nr + shape.Rows : (nr >= shape.Rows ? nr - shape.Rows : nr);
    if (slot < 0 || nr < 0 || nr >= shape.Rows) {
      std::fill_n(o, count, uint64_t{0});
      std::fill_n(m, count, uint8_t{1});
      i += count;
      continue;
    }
    const uint64_t* from = plane + nr * cols;
    // The columns whose neighbour stays on the row: one copy.
    const int64_t lo = std::max(c0, -dc);
    const int64_t hi = std::min(c1, cols - dc);
    for (int64_t c = c0; c < c1; ++c) {
      if (c >= lo && c < hi) continue;
      const int64_t nc = c + dc;
      if (wraps) {
        o[c - c0] = from[nc < 0 ? nc + cols : nc - cols];
      } else {
        o[c - c0] = 0;
        m[c - c0] = 1;
      }
    }
    if (hi > lo) std::copy(from + lo + dc, from + hi + dc, o + (lo - c0));
    i += count;
  }
}

}  // namespace

void CellBlock::ReadAround(const space::World& world, size_t reg, int64_t first, int64_t n) {
  const Read& read = reads_[reg];
  const spatial::Shape shape = world.Env().Shape();
  const uint64_t* plane = planes_[static_cast<size_t>(read.Plane)].data();
  uint64_t* out = words_[reg].data();
  const auto m = static_cast<size_t>(n);
  if (read.Kind == ReadKind::kNeighbour) {
    Neighbours(shape, read.Slot, plane, first, n, out, irregular_.data());
    return;
  }
  if (read.Kind == ReadKind::kPlaced) {
    const uint32_t* cells = places_[static_cast<size_t>(read.Places)].Cells.data() + first;
    for (size_t k = 0; k < m; ++k) {
      const uint32_t c = cells[k];
      const bool none = c == kNoPlace;
      out[k] = none ? 0 : plane[c];
      irregular_[k] |= static_cast<uint8_t>(none);
    }
    return;
  }
  // A count or a sum over the slots in order; a neighbour off the grid adds nothing (its word
  // is 0, and a float sum that starts at +0 never becomes -0).
  std::fill_n(out, m, uint64_t{0});
  uint8_t* unused = missing_.data();  // the slots' missing flags, not needed here
  const int slots = spatial::Directions(shape.Neighbourhood);
  const bool as_float = world.Layer(read.Layer).Float;
  for (int slot = 0; slot < slots; ++slot) {
    Neighbours(shape, slot, plane, first, n, step_.data(), unused);
    const uint64_t* v = step_.data();
    if (read.Kind == ReadKind::kCount) {
      for (size_t k = 0; k < m; ++k)
        out[k] += as_float ? (std::bit_cast<double>(v[k]) != 0 ? 1 : 0) : (v[k] != 0 ? 1 : 0);
    } else if (as_float) {
      for (size_t k = 0; k < m; ++k)
        out[k] = std::bit_cast<uint64_t>(std::bit_cast<double>(out[k]) + std::bit_cast<double>(v[k]));
    } else {
      for (size_t k = 0; k < m; ++k) {
        int64_t sum = 0;
        const bool over = __builtin_add_overflow(static_cast<int64_t>(out[k]), static_cast<int64_t>(v[k]), &sum);
        out[k] = static_cast<uint64_t>(sum);
        irregular_[k] |= static_cast<uint8_t>(over);
      }
    }
  }
}

bool CellBlock::ReadColumns(const space::World& world, int64_t first, int64_t n) {
  const auto m = static_cast<size_t>(n);
  if (around_) std::fill_n(irregular_.data(), m, uint8_t{0});
  for (size_t r = 0; r < reads_.size(); ++r) {
    if (reads_[r].Kind != ReadKind::kAt) {
      ReadAround(world, r, first, n);
    } else if (!space::ReadWords(world.Layer(layers_[r]).Cells, first, n, floats_[r] != 0, words_[r].data())) {
      return false;
    }
  }
  any_irregular_ = around_ && std::find(irregular_.begin(), irregular_.begin() + static_cast<std::ptrdiff_t>(m),
                                        uint8_t{1}) != irregular_.begin() + static_cast<std::ptrdiff_t>(m);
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
  RunRead(n);
  return true;
}

void CellBlock::RunRead(int64_t n) {
  calc::ConstSource none;  // a blockable program reads no source
  calc::EvalBlock(run_, columns_, std::span<calc::Answer>(answers_.data(), static_cast<size_t>(n)),
                  [&](size_t) -> calc::ConstSource& { return none; });
}

}  // namespace ot::eval
