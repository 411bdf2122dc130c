// Fusions made on a lowered run form before it is kept: operation runs that Lower leaves as
// they are (its run lines are what tests and listings show) joined into one operation for the
// evaluators.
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

// One fusion found at an operation: the operation that replaces it and the ones after it.
struct Fused {
  RunOp Op{};
  size_t Count = 0;  // the operations replaced, the first included
};

// Rebuilds `run` with each fusion that `at(i)` finds at operation i in place of the operations
// it replaces, keeping the per-operation tables (depth, rejoin, cell memo) in step and jumps on
// their targets. `at` must find only runs that no jump lands inside.
template <class At>
void Rebuild(RunProgram& run, At at) {
  if (!run.Lowered) return;
  const size_t n = run.Ops.size();
  // to[i]: where old operation i (or the end, at n) goes; a jump never lands on a removed one.
  std::vector<int32_t> to(n + 1, 0);
  std::vector<RunOp> ops;
  std::vector<uint8_t> depth;
  std::vector<uint8_t> rejoin;
  std::vector<uint8_t> memo;
  ops.reserve(n);
  bool fused = false;
  for (size_t i = 0; i < n; ++i) {
    to[i] = static_cast<int32_t>(ops.size());
    if (!run.Rejoin.empty()) rejoin.push_back(run.Rejoin[i]);
    if (!run.CellMemo.empty()) memo.push_back(run.CellMemo[i]);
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
  if (!fused) return;
  to[n] = static_cast<int32_t>(ops.size());
  if (!run.Rejoin.empty()) rejoin.push_back(run.Rejoin[n]);
  for (RunOp& r : ops) {
    if (r.Code == RunCode::kJump || r.Code == RunCode::kJumpIfZero) r.Aux = to[static_cast<size_t>(r.Aux)];
  }
  run.Ops = std::move(ops);
  run.DepthAt = std::move(depth);
  run.Rejoin = std::move(rejoin);
  run.CellMemo = std::move(memo);
}

// Whether a jump may land on run operation i or entities rejoin there.
bool Rejoins(const RunProgram& run, size_t i) { return !run.Rejoin.empty() && run.Rejoin[i] != 0; }

// Whether run operations i and i + 1 are a push of a non-zero int constant and the two-argument
// mod builtin on it, with no jump landing between them.
bool ModOfConstant(const RunProgram& run, size_t i) {
  const RunOp& push = run.Ops[i];
  const RunOp& call = run.Ops[i + 1];
  if (push.Code != RunCode::kPushI || push.Imm == 0 || call.Code != RunCode::kGeneric) return false;
  if (Rejoins(run, i + 1)) return false;
  const model::ExprOp& op = run.Source->Ops[static_cast<size_t>(call.Aux)];
  return static_cast<ExprOpCode>(op.Code) == ExprOpCode::kCall && op.Func == kExprFuncMod && op.Argc == 2;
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
  Rebuild(run, [&](size_t i) -> std::optional<Fused> {
    if (i + 1 >= run.Ops.size() || !ModOfConstant(run, i)) return std::nullopt;
    return Fused{.Op = RunOp{.Code = RunCode::kModIC, .Aux = run.Ops[i + 1].Aux, .Imm = run.Ops[i].Imm}, .Count = 2};
  });
}

void FuseNeighbourCounts(RunProgram& run) {
  Rebuild(run, [&](size_t i) { return CountSumAt(run, i); });
}

}  // namespace ot::calc
