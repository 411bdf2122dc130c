// Fusions made on a lowered run form before it is kept: operation runs that Lower leaves as
// they are (its run lines are what tests and listings show) joined into one operation for the
// evaluators.
#include <algorithm>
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
  return c == RunCode::kJump || c == RunCode::kJumpIfZero || (c >= RunCode::kCmpIISJz && c <= RunCode::kCmpFCJz);
}

// Whether a jump may land on run operation i or entities rejoin there.
bool Rejoins(const RunProgram& run, size_t i) { return !run.Rejoin.empty() && run.Rejoin[i] != 0; }

// One fusion found at an operation: the operation that replaces it and the ones after it.
struct Fused {
  RunOp Op{};
  size_t Count = 0;  // the operations replaced, the first included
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

// The mod builtin on a push of a non-zero int constant (operations i and i + 1) as one kModIC.
std::optional<RunOp> ModOfConstant(const RunProgram& run, size_t i) {
  const RunOp& push = run.Ops[i];
  const RunOp& call = run.Ops[i + 1];
  if (push.Code != RunCode::kPushI || push.Imm == 0 || call.Code != RunCode::kGeneric) return std::nullopt;
  const model::ExprOp& op = run.Source->Ops[static_cast<size_t>(call.Aux)];
  if (static_cast<ExprOpCode>(op.Code) != ExprOpCode::kCall || op.Func != kExprFuncMod || op.Argc != 2) {
    return std::nullopt;
  }
  return RunOp{.Code = RunCode::kModIC, .Aux = call.Aux, .Imm = push.Imm};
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

}  // namespace

void FuseIntMod(RunProgram& run) {
  if (run.Lowered) JoinPairs(run, ModOfConstant);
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

}  // namespace ot::calc
