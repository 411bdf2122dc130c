/*
 * Recognizes move targets of the form "count on a cell, compare, go there or elsewhere" and
 * answers them directly. CellCountTargetOf matches a program's run form op by op and reduces it to
 * a small plan; CellCountTargets keeps that result for each program, a failed match included;
 * CellCountAnswer then applies the plan to one entity. Both matching and answering give up with an
 * empty result at the first thing that does not fit, and the caller then has to evaluate the
 * program.
 */
#include "core/engine/runtime/cell_count_target.h"

#include <algorithm>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/eval.h"
#include "core/engine/calc/geometry.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/runtime/eval/env_call.h"

namespace ot::runtime {

using calc::RunCode;
using calc::RunOp;

namespace {

// The own field register `reg` of the program holds, or -1 past its filled registers.
model::FieldIdx fieldOf(const model::ExprProgram& program, const calc::RunProgram& run, uint64_t reg) {
  // Only the first FieldRegs registers are loaded from fields, in the order of program.Fields; a
  // later one names no field.
  if (reg >= static_cast<uint64_t>(run.FieldRegs)) return -1;
  return program.Fields[static_cast<size_t>(reg)].Field;
}

}  // namespace

std::optional<CellCountTarget> CellCountTargetOf(const model::ExprProgram& program) {
  const calc::RunProgram* run = program.Run.Get();
  // The run form of n counts: located_at and the count, then each further count and its
  // addition, the test, the location and the jump past the other field's push, which ends it.
  if (run == nullptr || run->Source != &program || !run->Lowered) return std::nullopt;
  const std::vector<RunOp>& ops = run->Ops;
  const size_t n = ops.size();
  // One count takes 6 ops and each further one adds 3, so n = 3 * counts + 3: 6 ops mean one
  // count, 9 mean two. These tests also keep the fixed indices used below within the list.
  if (n < 6 || n % 3 != 0 || ops[0].Code != RunCode::kLocatedAtRR || ops[n - 1].Code != RunCode::kRegI) {
    return std::nullopt;
  }
  const int counts = static_cast<int>(n / 3) - 1;
  if (counts > CellCountTarget::kMostMachines) return std::nullopt;
  CellCountTarget plan;
  const RunOp& cell = ops[0];
  // The plan stores a single row and column, so each located_at must read the same two registers
  // as the first.
  const auto sameCell = [&](const RunOp& op) {
    return op.Code == RunCode::kLocatedAtRR && op.A == cell.A && op.Imm == cell.Imm;
  };
  // The run op only points back, through Aux, to the call in the program's own ops; the machine
  // counted is found there.
  const auto countOf = [&](const RunOp& op) -> std::optional<model::MachineIdx> {
    if (op.Code != RunCode::kEnvI || op.Aux < 0 || static_cast<size_t>(op.Aux) >= program.Ops.size()) {
      return std::nullopt;
    }
    const model::ExprOp& call = program.Ops[static_cast<size_t>(op.Aux)];
    if (call.Func != calc::kExprFuncNumOccupants || call.Argc != 1) return std::nullopt;
    return call.Machine;
  };
  size_t at = 0;
  for (int k = 0; k < counts; ++k) {
    if (!sameCell(ops[at])) return std::nullopt;
    const std::optional<model::MachineIdx> machine = countOf(ops[at + 1]);
    if (!machine) return std::nullopt;
    plan.machines[static_cast<size_t>(k)] = *machine;
    at += 2;
    // The first count has nothing to be added to; each later one must be followed by its addition.
    if (k > 0) {
      if (ops[at].Code != RunCode::kAddIIS) return std::nullopt;
      ++at;
    }
  }
  const RunOp& test = ops[at];
  // A failed test must jump to the last op, which pushes the other field. The jump checked next
  // must go to n, the end, so that the cell's location is not followed by that push.
  if (test.Code != RunCode::kCmpIICJz || static_cast<size_t>(test.Aux) != n - 1) return std::nullopt;
  if (!sameCell(ops[at + 1]) || ops[at + 2].Code != RunCode::kJump || static_cast<size_t>(ops[at + 2].Aux) != n) {
    return std::nullopt;
  }
  plan.row = fieldOf(program, *run, cell.A);
  plan.col = fieldOf(program, *run, cell.Imm);
  plan.other = fieldOf(program, *run, ops[n - 1].A);
  if (plan.row < 0 || plan.col < 0 || plan.other < 0) return std::nullopt;
  plan.count = counts;
  plan.compare = test.Cmp;
  plan.threshold = static_cast<int64_t>(test.Imm);
  return plan;
}

const CellCountTarget* CellCountTargets::Find(const std::shared_ptr<const model::ExprProgram>& program) {
  auto found = std::ranges::find_if(plans_, [&](const auto& plan) { return plan.first == program; });
  // A program that does not match is stored too, with an empty plan, so it is not matched again.
  // The insertion may move the stored plans, which ends the life of pointers returned earlier.
  if (found == plans_.end()) found = plans_.insert(plans_.end(), {program, CellCountTargetOf(*program)});
  return found->second ? &*found->second : nullptr;
}

std::optional<calc::Answer> CellCountAnswer(const CellCountTarget& plan, const eval::Context& ctx,
                                            const store::ArchetypeView& view) {
  const store::Frame own = ctx.R.Own();
  const space::World* world = ctx.Space.World;
  if (!own.Holds(view) || world == nullptr) return std::nullopt;
  const store::RowCells row = own.Row(view);
  const std::optional<spatial::LocationID> cell =
      calc::GridLocation(static_cast<int64_t>(row.Register(plan.row)), static_cast<int64_t>(row.Register(plan.col)));
  // Checked before counting, and even when the test would choose the other location, since the run
  // form evaluates located_at first.
  if (!cell || !cell->Placed()) return std::nullopt;
  // The counts as num_occupants answers them, from the world of the frame the calls read.
  const space::World* reading = eval::FrameWorld(ctx.Space, ctx.R.Reads().Other);
  int64_t sum = 0;
  for (int k = 0; k < plan.count; ++k) {
    const std::optional<int64_t> n = reading->Occupants(plan.machines[static_cast<size_t>(k)], *cell);
    if (!n) return std::nullopt;
    sum += *n;  // counts of entities: the sum of a few cannot overflow
  }
  const bool holds = calc::eval_detail::Holds(static_cast<calc::ExprOpCode>(plan.compare), sum, plan.threshold);
  // With "== 0", counts of 0 and 0 hold and give the cell; 1 and 0 do not, and the entity's own
  // location field is answered.
  const spatial::LocationID to = holds ? *cell : spatial::LocationID(static_cast<int64_t>(row.Register(plan.other)));
  // The destination is checked against the context's own world, which may differ from the one the
  // counts were read from.
  if (!to.Placed() || !world->Index(to)) return std::nullopt;
  return calc::Answer{.Value = {.Float = false, .I = to.Value()}, .Outcome = calc::Outcome::kOK};
}

}  // namespace ot::runtime
