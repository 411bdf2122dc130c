// Fusions made on a lowered run form before it is kept: operation pairs that Lower leaves as
// they are (its run lines are what tests and listings show) joined into one operation for the
// evaluators.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/calc/run_program.h"

namespace ot::calc {
namespace {

// Whether run operations i and i + 1 are a push of a non-zero int constant and the two-argument
// mod builtin on it, with no jump landing between them.
bool ModOfConstant(const RunProgram& run, size_t i) {
  const RunOp& push = run.Ops[i];
  const RunOp& call = run.Ops[i + 1];
  if (push.Code != RunCode::kPushI || push.Imm == 0 || call.Code != RunCode::kGeneric) return false;
  if (!run.Rejoin.empty() && run.Rejoin[i + 1] != 0) return false;
  const model::ExprOp& op = run.Source->Ops[static_cast<size_t>(call.Aux)];
  return static_cast<ExprOpCode>(op.Code) == ExprOpCode::kCall && op.Func == kExprFuncMod && op.Argc == 2;
}

}  // namespace

void FuseIntMod(RunProgram& run) {
  if (!run.Lowered) return;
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
    if (i + 1 < n && ModOfConstant(run, i)) {
      ops.push_back(RunOp{.Code = RunCode::kModIC, .Aux = run.Ops[i + 1].Aux, .Imm = run.Ops[i].Imm});
      to[i + 1] = to[i];
      ++i;
      fused = true;
      continue;
    }
    ops.push_back(run.Ops[i]);
  }
  if (!fused) return;
  to[n] = static_cast<int32_t>(ops.size());
  if (!run.Rejoin.empty()) rejoin.push_back(run.Rejoin[n]);
  for (RunOp& r : ops) {
    if (r.Code == RunCode::kJump || r.Code == RunCode::kJumpIfZero) r.Aux = to[static_cast<size_t>(r.Aux)];
  }
  run.Ops = std::move(ops);
  run.DepthAt = std::move(depth);
  run.Rejoin = std::move(rejoin);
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
    if (r.Code == RunCode::kJump || r.Code == RunCode::kJumpIfZero) flow(static_cast<size_t>(r.Aux), slots);
  }
}

}  // namespace ot::calc
