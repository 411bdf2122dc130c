// Expressions that are one draw from the entity's stream, `random_int(n)` or `c + random_int(n)`
// for constants c and n, as random walks pick a direction and random targets pick a row or a
// column: their answer is drawn here, without the evaluator's set-up and dispatch.
//
//   if (const calc::RunProgram* drawn = DrawnIntOf(program)) {
//     const calc::Answer got = DrawnIntAnswer(*drawn, ctx, view);  // the same draw and outcome
//   }
#pragma once

#include <cstdint>
#include <vector>

#include "base/random/bounded.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/expr.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/store/view.h"

namespace ot::runtime {

// The run form of `program` when it is such a draw; null for any other program.
inline const calc::RunProgram* DrawnIntOf(const model::ExprProgram& program) {
  using calc::RunCode;
  const calc::RunProgram* run = program.Run.Get();
  // Tested first: most other programs have more than three run operations.
  if (run == nullptr || run->Ops.size() > 3) return nullptr;
  if (run->Source != &program || !run->Lowered) return nullptr;
  const std::vector<calc::RunOp>& ops = run->Ops;
  const bool drawn = ops.size() == 1 && ops[0].Code == RunCode::kDrawIntC;
  const bool shifted = ops.size() == 3 && ops[0].Code == RunCode::kPushI && ops[1].Code == RunCode::kDrawIntC &&
                       ops[2].Code == RunCode::kAddIIS;
  return drawn || shifted ? run : nullptr;
}

// The answer of a draw DrawnIntOf found, drawn from `rng`: the draw, shifted by the constant
// where there is one (overflow where that overflows).
[[gnu::always_inline]] inline calc::Answer DrawnIntFrom(const calc::RunProgram& run, random::Pcg& rng) {
  const std::vector<calc::RunOp>& ops = run.Ops;
  const bool shifted = ops.size() == 3;
  const int64_t drawn = random::Int64n(rng, static_cast<int64_t>(ops[shifted ? 1 : 0].Imm));
  int64_t value = drawn;
  if (shifted && __builtin_add_overflow(static_cast<int64_t>(ops[0].Imm), drawn, &value)) [[unlikely]]
    return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOverflow};
  return calc::Answer{.Value = {.Float = false, .I = value}, .Outcome = calc::Outcome::kOK};
}

// The answer of a draw DrawnIntOf found, as its run form gives it (unresolved path for a row
// the own frame does not hold, no value without a stream, overflow) with its one draw.
[[gnu::always_inline]] inline calc::Answer DrawnIntAnswer(const calc::RunProgram& run, const eval::Context& ctx,
                                                          const store::ArchetypeView& view) {
  using calc::Outcome;
  const auto failed = [](Outcome outcome) { return calc::Answer{.Value = {}, .Outcome = outcome}; };
  if (!ctx.R.Own().Holds(view)) [[unlikely]]
    return failed(Outcome::kUnresolvedPath);
  if (ctx.Rand == nullptr) [[unlikely]]
    return failed(Outcome::kNoValue);
  return DrawnIntFrom(run, *ctx.Rand);
}

}  // namespace ot::runtime
