// Fusions made on a lowered run form before it is kept: operation runs that Lower leaves as
// they are (its run lines are what tests and listings show) joined into one operation for the
// evaluators.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/calc/run_program.h"

namespace ot::calc {
namespace {

// Whether a run operation's Aux is a run target.
bool Jumps(RunCode c) {
  return c == RunCode::kJump || c == RunCode::kJumpIfZero || (c >= RunCode::kCmpIISJz && c <= RunCode::kCmpFCJz) ||
         c == RunCode::kCellChoice;
}

// Whether a jump may land on run operation i or entities rejoin there.
bool Rejoins(const RunProgram& run, size_t i) { return !run.Rejoin.empty() && run.Rejoin[i] != 0; }

// One fusion found at an operation: the operation that replaces it and the ones after it.
struct Fused {
  RunOp Op{};
  size_t Count = 0;  // the operations replaced, the first included
  // An operation put before Op on the same path: a jump to the first operation replaced lands
  // on it.
  std::optional<RunOp> Before{};
};

// Rebuilds `run` with each fusion that `at(i)` finds at operation i in place of the operations
// it replaces, keeping the per-operation tables (depth, rejoin) in step and jumps on their
// targets; true when it fused any. `at` must find only runs that no jump lands inside. A memo
// slot travels in its operation's Cmp, so it moves with it.
template <class At>
bool Rebuild(RunProgram& run, At at) {
  const size_t n = run.Ops.size();
  // to[i]: where old operation i (or the end, at n) goes; a jump never lands on a removed one.
  std::vector<int32_t> to(n + 1, 0);
  std::vector<RunOp> ops;
  std::vector<uint8_t> depth;
  std::vector<uint8_t> rejoin;
  ops.reserve(n);
  bool fused = false;
  for (size_t i = 0; i < n; ++i) {
    to[i] = static_cast<int32_t>(ops.size());
    if (!run.Rejoin.empty()) rejoin.push_back(run.Rejoin[i]);
    depth.push_back(run.DepthAt[i]);
    if (const std::optional<Fused> f = at(i)) {
      if (f->Before) {
        ops.push_back(*f->Before);
        depth.push_back(run.DepthAt[i]);
        if (!run.Rejoin.empty()) rejoin.push_back(0);  // Op follows on the one path
      }
      ops.push_back(f->Op);
      for (size_t k = 1; k < f->Count; ++k) to[i + k] = to[i];
      i += f->Count - 1;
      fused = true;
      continue;
    }
    ops.push_back(run.Ops[i]);
  }
  if (!fused) return false;
  to[n] = static_cast<int32_t>(ops.size());
  if (!run.Rejoin.empty()) rejoin.push_back(run.Rejoin[n]);
  for (RunOp& r : ops) {
    if (Jumps(r.Code)) r.Aux = to[static_cast<size_t>(r.Aux)];
  }
  run.Ops = std::move(ops);
  run.DepthAt = std::move(depth);
  run.Rejoin = std::move(rejoin);
  return true;
}

// Joins each pair of run operations i and i + 1 that `join` makes one of, where no jump lands
// on i + 1; true when it joined any.
template <class Join>
bool JoinPairs(RunProgram& run, Join join) {
  return Rebuild(run, [&](size_t i) -> std::optional<Fused> {
    if (i + 1 >= run.Ops.size() || Rejoins(run, i + 1)) return std::nullopt;
    const std::optional<RunOp> joined = join(run, i);
    if (!joined) return std::nullopt;
    return Fused{.Op = *joined, .Count = 2};
  });
}

// Whether run operations i and i + 1 are a push of an int constant and the generic call of
// the builtin `func` (an ExprOp of `code` with `argc` arguments) that takes it.
bool ConstantIntoBuiltin(const RunProgram& run, size_t i, ExprOpCode code, model::ExprFunc func, int argc) {
  const RunOp& push = run.Ops[i];
  const RunOp& call = run.Ops[i + 1];
  if (push.Code != RunCode::kPushI || call.Code != RunCode::kGeneric) return false;
  const model::ExprOp& op = run.Source->Ops[static_cast<size_t>(call.Aux)];
  return static_cast<ExprOpCode>(op.Code) == code && op.Func == func && op.Argc == argc;
}

// The mod builtin on a push of a non-zero int constant (operations i and i + 1) as one kModIC.
std::optional<RunOp> ModOfConstant(const RunProgram& run, size_t i) {
  if (run.Ops[i].Imm == 0 || !ConstantIntoBuiltin(run, i, ExprOpCode::kCall, kExprFuncMod, 2)) return std::nullopt;
  return RunOp{.Code = RunCode::kModIC, .Aux = run.Ops[i + 1].Aux, .Imm = run.Ops[i].Imm};
}

// The random_int draw on a push of a positive int constant (operations i and i + 1) as one
// kDrawIntC.
std::optional<RunOp> DrawOfConstant(const RunProgram& run, size_t i) {
  if (static_cast<int64_t>(run.Ops[i].Imm) <= 0 ||
      !ConstantIntoBuiltin(run, i, ExprOpCode::kCallRand, kExprFuncRandomInt, 1)) {
    return std::nullopt;
  }
  return RunOp{.Code = RunCode::kDrawIntC, .Aux = run.Ops[i + 1].Aux, .Imm = run.Ops[i].Imm};
}

// A comparison and the jump if zero that pops its answer (operations i and i + 1) as the
// comparison's compare-and-branch form, with the jump's target.
std::optional<RunOp> CompareThenBranch(const RunProgram& run, size_t i) {
  const RunOp& cmp = run.Ops[i];
  const RunOp& jz = run.Ops[i + 1];
  if (cmp.Code < RunCode::kCmpIIS || cmp.Code > RunCode::kCmpFC || jz.Code != RunCode::kJumpIfZero) {
    return std::nullopt;
  }
  RunOp joined = cmp;
  joined.Code = static_cast<RunCode>(static_cast<int>(RunCode::kCmpIISJz) + static_cast<int>(cmp.Code) -
                                     static_cast<int>(RunCode::kCmpIIS));
  joined.Aux = jz.Aux;
  return joined;
}

// The machine whose count of a neighbour run operation `op` is, when it is one in a direction
// 0 to 8; nullopt otherwise.
std::optional<int64_t> NeighbourCount(const RunProgram& run, const RunOp& op) {
  if (op.Code != RunCode::kEnvRCThen || op.Conv != kConvNeighbourOccupants || op.Imm > 8) return std::nullopt;
  return run.Source->Ops[static_cast<size_t>(op.Aux) + 1].Machine;
}

// The counts summed from operation i: a count, then pairs of a count of the same machine on
// the same register and the int addition of the two tops, none of them a jump's landing.
std::optional<Fused> CountSumAt(const RunProgram& run, size_t i) {
  const RunOp& first = run.Ops[i];
  const std::optional<int64_t> machine = NeighbourCount(run, first);
  if (!machine) return std::nullopt;
  RunOp sum{.Code = RunCode::kEnvCountSum, .A = first.A, .Cmp = 1, .Aux = first.Aux, .Imm = first.Imm};
  size_t next = i + 1;
  while (sum.Cmp < kMostSummedCounts && next + 1 < run.Ops.size()) {
    const RunOp& count = run.Ops[next];
    if (Rejoins(run, next) || Rejoins(run, next + 1) || run.Ops[next + 1].Code != RunCode::kAddIIS ||
        count.A != first.A || NeighbourCount(run, count) != machine) {
      break;
    }
    sum.Imm |= count.Imm << (kDirectionBits * sum.Cmp);
    ++sum.Cmp;
    next += 2;
  }
  if (sum.Cmp < 2) return std::nullopt;
  return Fused{.Op = sum, .Count = next - i};
}

// A neighbour cell read's register, direction and layer: reads with the same key answer alike
// within one evaluation.
using CellKey = std::array<int64_t, 3>;

// The key of a neighbour cell read (made or repeated); nullopt for any other operation.
std::optional<CellKey> CellReadKey(const RunProgram& run, const RunOp& op) {
  if ((op.Code != RunCode::kEnvRCThen && op.Code != RunCode::kCellRepeat) || (op.Conv & kConvNeighbourCell) == 0) {
    return std::nullopt;
  }
  return CellKey{op.A, static_cast<int64_t>(op.Imm), run.Source->Ops[static_cast<size_t>(op.Aux) + 1].Layer};
}

bool Holds(const std::vector<CellKey>& keys, const CellKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The memo slot of the float neighbour cell read (made or repeated) at operation i; 0 for any
// other operation, past the end too.
int FloatCellSlot(const RunProgram& run, size_t i) {
  if (i >= run.Ops.size()) return 0;
  const RunOp& op = run.Ops[i];
  if (!CellReadKey(run, op) || (op.Conv & kConvThenFloat) == 0) return 0;
  return op.Cmp;
}

// Whether operation i is the max of two floats.
bool FloatMax(const RunProgram& run, size_t i) {
  return i < run.Ops.size() && run.Ops[i].Code == RunCode::kMinMaxF && run.Ops[i].Conv == kConvMax;
}

// An if chain over float cell reads from operation i, as FuseCellChoices finds it.
class ChoiceChain {
 public:
  // The kCellChoice to put before operation i and the end of the chain, when one starts there.
  static std::optional<std::pair<RunOp, size_t>> At(const RunProgram& run, size_t i) {
    const int first = FloatCellSlot(run, i);
    if (first == 0) return std::nullopt;
    // The first level's reads say how many the chain compares: the first, the second, and each
    // further one with the max on it.
    int count = 2;
    while (count < kMostCellReads && FloatCellSlot(run, i + 2 * count - 2) == first + count &&
           FloatMax(run, i + 2 * count - 1)) {
      ++count;
    }
    ChoiceChain chain(run);
    size_t at = i;
    for (int level = 0; level + 1 < count; ++level) {
      if (!chain.Level(at, first + level, count - level)) return std::nullopt;
      at = chain.pushes_.back() + 2;
    }
    // The last constant, where the last comparison's branch leads; the jumps lead past it.
    if (!chain.Push(at) || static_cast<size_t>(chain.end_) != at + 1) return std::nullopt;
    if (LandsInside(run, i, at + 1)) return std::nullopt;
    RunOp choice{.Code = RunCode::kCellChoice,
                 .A = chain.code_,
                 .Cmp = static_cast<uint8_t>(first),
                 .Conv = static_cast<uint8_t>(count),
                 .Aux = chain.end_};
    // The kCellChoice stands just before operation i, so the push at p is p - i + 1 after it.
    for (size_t k = 0; k < chain.pushes_.size(); ++k) {
      const size_t after = chain.pushes_[k] - i + 1;
      if (after > 0xff) return std::nullopt;
      choice.Imm |= static_cast<uint64_t>(after) << (8 * k);
    }
    return std::pair{choice, at + 1};
  }

 private:
  explicit ChoiceChain(const RunProgram& run) : run_(run) {}

  // One level at operation at: the read of slot `slot`, the reads of the `count - 1` slots
  // after it under maxes nested to the left, the comparison with its branch to the next
  // level, the push of the level's constant and the jump past the chain.
  bool Level(size_t at, int slot, int count) {
    if (FloatCellSlot(run_, at) != slot || FloatCellSlot(run_, at + 1) != slot + 1) return false;
    for (int k = 2; k < count; ++k) {
      if (FloatCellSlot(run_, at + 2 * k - 2) != slot + k || !FloatMax(run_, at + 2 * k - 1)) return false;
    }
    const size_t cmp = at + 2 * static_cast<size_t>(count) - 2;
    if (cmp + 2 >= run_.Ops.size()) return false;
    const RunOp& branch = run_.Ops[cmp];
    const RunOp& jump = run_.Ops[cmp + 2];
    if (branch.Code != RunCode::kCmpFSJz || branch.Conv != 0 || static_cast<size_t>(branch.Aux) != cmp + 3 ||
        jump.Code != RunCode::kJump || !Push(cmp + 1)) {
      return false;
    }
    if (pushes_.size() == 1) {
      code_ = branch.Cmp;
      end_ = jump.Aux;
    }
    return branch.Cmp == code_ && jump.Aux == end_;
  }

  // The push of an int or float constant at operation at, noted as the next constant.
  bool Push(size_t at) {
    if (at >= run_.Ops.size() || (run_.Ops[at].Code != RunCode::kPushI && run_.Ops[at].Code != RunCode::kPushF)) {
      return false;
    }
    pushes_.push_back(at);
    return true;
  }

  // Whether a jump from outside operations [from, to) lands inside them, after the first.
  static bool LandsInside(const RunProgram& run, size_t from, size_t to) {
    for (size_t q = 0; q < run.Ops.size(); ++q) {
      if (q >= from && q < to) continue;
      const RunOp& r = run.Ops[q];
      if (Jumps(r.Code) && static_cast<size_t>(r.Aux) > from && static_cast<size_t>(r.Aux) < to) return true;
    }
    return false;
  }

  const RunProgram& run_;
  std::vector<size_t> pushes_{};
  uint8_t code_ = 0;
  int32_t end_ = 0;
};

}  // namespace

void FuseIntMod(RunProgram& run) {
  if (run.Lowered) JoinPairs(run, ModOfConstant);
}

void FuseConstantDraws(RunProgram& run) {
  if (!run.Lowered) return;
  for (RunOp& r : run.Ops) {
    if (r.Code != RunCode::kGeneric) continue;
    const model::ExprOp& op = run.Source->Ops[static_cast<size_t>(r.Aux)];
    if (static_cast<ExprOpCode>(op.Code) == ExprOpCode::kCallRand && op.Func == kExprFuncRandom && op.Argc == 0) {
      r.Code = RunCode::kDrawF;
    }
  }
  JoinPairs(run, DrawOfConstant);
}

void FuseNeighbourCounts(RunProgram& run) {
  if (run.Lowered) Rebuild(run, [&](size_t i) { return CountSumAt(run, i); });
}

void FuseCompareBranches(RunProgram& run) {
  // A block runs the comparison and the branch apart: the joined form is for one entity.
  if (run.Lowered && JoinPairs(run, CompareThenBranch)) run.Blockable = false;
}

void FuseMinMax(RunProgram& run) {
  if (!run.Lowered) return;
  for (RunOp& r : run.Ops) {
    if (r.Code != RunCode::kGeneric || (r.Conv & kConvKindsKnown) == 0) continue;
    const model::ExprOp& op = run.Source->Ops[static_cast<size_t>(r.Aux)];
    const bool ints = (r.Conv & kConvLeftInt) != 0 && (r.Conv & kConvRightInt) != 0;
    r.Code = ints ? RunCode::kMinMaxII : RunCode::kMinMaxF;
    r.Conv = static_cast<uint8_t>((r.Conv & (kConvLeftInt | kConvRightInt)) | (op.Func == kExprFuncMax ? kConvMax : 0));
  }
}

void FuseCellRepeats(RunProgram& run) {
  if (!run.Lowered) return;
  const size_t n = run.Ops.size();
  // kept[i]: the memo slots filled on every path that reaches operation i (or the end, at n).
  // A read that goes on has filled its slot: one that fails or answers the other kind leaves
  // the run form. Jumps only lead forward, so one pass sees every path into i before i.
  std::vector<uint32_t> kept(n + 1, 0);
  std::vector<bool> reached(n + 1, false);
  reached[0] = true;
  const auto flow = [&](size_t to, uint32_t slots) {
    to = std::min(to, n);
    kept[to] = reached[to] ? kept[to] & slots : slots;
    reached[to] = true;
  };
  for (size_t i = 0; i < n; ++i) {
    if (!reached[i]) continue;
    RunOp& r = run.Ops[i];
    uint32_t slots = kept[i];
    if (r.Code == RunCode::kEnvRCThen && (r.Conv & kConvNeighbourCell) != 0 && r.Cmp != 0) {
      const uint32_t bit = uint32_t{1} << r.Cmp;
      if ((slots & bit) != 0) r.Code = RunCode::kCellRepeat;
      slots |= bit;
    }
    if (r.Code != RunCode::kJump) flow(i + 1, slots);
    if (Jumps(r.Code)) flow(static_cast<size_t>(r.Aux), slots);
  }
}

void FuseCellReads(RunProgram& run) {
  if (!run.Lowered) return;
  const size_t n = run.Ops.size();
  std::vector<std::optional<CellKey>> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = CellReadKey(run, run.Ops[i]);
  // A read that a kCellReads may make: one the program makes (not a repeat), in a direction
  // that packs.
  const auto joinable = [&](size_t i) {
    return keys[i] && run.Ops[i].Code == RunCode::kEnvRCThen && run.Ops[i].Imm <= 8;
  };
  // The keys in the order of their new memo slots: each group's together, in program order.
  std::vector<CellKey> slots;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < n; ++i) {
    if (!joinable(i) || Holds(slots, *keys[i])) continue;
    const RunOp& first = run.Ops[i];
    std::vector<size_t> group = {i};
    std::vector<CellKey> read = {*keys[i]};
    for (size_t j = i + 1; j < n && !Rejoins(run, j) && group.size() < kMostCellReads; ++j) {
      if (!joinable(j) || run.Ops[j].A != first.A || run.Ops[j].Conv != first.Conv || (*keys[j])[2] != read[0][2] ||
          Holds(slots, *keys[j]) || Holds(read, *keys[j])) {
        continue;
      }
      group.push_back(j);
      read.push_back(*keys[j]);
    }
    if (group.size() < 2) continue;
    groups.push_back(std::move(group));
    slots.insert(slots.end(), read.begin(), read.end());
  }
  if (groups.empty()) return;
  // The repeated reads outside the groups keep a slot too, after theirs; with more than the
  // memo holds the run form stays as it was.
  for (size_t i = 0; i < n; ++i) {
    if (keys[i] && run.Ops[i].Cmp != 0 && !Holds(slots, *keys[i])) slots.push_back(*keys[i]);
  }
  if (slots.size() > static_cast<size_t>(kCellMemoSlots)) return;
  for (size_t i = 0; i < n; ++i) {
    if (!keys[i]) continue;
    const auto at = std::find(slots.begin(), slots.end(), *keys[i]);
    run.Ops[i].Cmp = at == slots.end() ? 0 : static_cast<uint8_t>(at - slots.begin() + 1);
  }
  size_t next = 0;
  Rebuild(run, [&](size_t i) -> std::optional<Fused> {
    if (next >= groups.size() || groups[next][0] != i) return std::nullopt;
    const std::vector<size_t>& group = groups[next++];
    const RunOp& first = run.Ops[i];
    RunOp reads{.Code = RunCode::kCellReads,
                .A = first.A,
                .Cmp = first.Cmp,
                .Conv = static_cast<uint8_t>(group.size() | (first.Conv & kConvThenFloat)),
                .Aux = first.Aux};
    for (size_t k = 0; k < group.size(); ++k) reads.Imm |= run.Ops[group[k]].Imm << (kDirectionBits * k);
    return Fused{.Op = first, .Count = 1, .Before = reads};
  });
}

void FuseCellChoices(RunProgram& run) {
  if (!run.Lowered) return;
  // A chain's later levels are chains too: the first one found covers them.
  size_t past = 0;
  const bool fused = Rebuild(run, [&](size_t i) -> std::optional<Fused> {
    if (i < past) return std::nullopt;
    const std::optional<std::pair<RunOp, size_t>> chain = ChoiceChain::At(run, i);
    if (!chain) return std::nullopt;
    past = chain->second;
    return Fused{.Op = run.Ops[i], .Count = 1, .Before = chain->first};
  });
  // A block runs the chain's operations themselves; the choice is for one entity.
  if (fused) run.Blockable = false;
}

}  // namespace ot::calc
