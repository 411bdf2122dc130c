// Fusions made on a lowered run form before it is kept: operation pairs that Lower leaves as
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

// Joins each pair of run operations i and i + 1 that `join` makes one of, where no jump lands
// on i + 1, and moves the jumps past the joined pairs; true when it joined any.
template <class Join>
bool JoinPairs(RunProgram& run, Join join) {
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
    const bool lands_between = !run.Rejoin.empty() && i + 1 < n && run.Rejoin[i + 1] != 0;
    if (i + 1 < n && !lands_between) {
      if (const std::optional<RunOp> joined = join(run, i)) {
        ops.push_back(*joined);
        to[i + 1] = to[i];
        ++i;
        fused = true;
        continue;
      }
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

}  // namespace

void FuseIntMod(RunProgram& run) {
  if (run.Lowered) JoinPairs(run, ModOfConstant);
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
