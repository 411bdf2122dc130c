// The store operand source of entity expressions and the evaluation of a program for one
// entity through it: what ExprAnswer and Expr (expr.h) answer, inline here so that the
// conditions and updates of a step evaluate their expressions without a call each.
//
//   calc::Answer a = StoreAnswer(program, ctx, view);   // as ExprAnswer(program, ctx, view)
//   auto [value, outcome] = StoreValue(program, ctx, view, model::ValueTypeEnum::kInt);   // as Expr
//
// Runs on the task of the partition that owns the entity, with no heap allocation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "core/engine/calc/outcome.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/value.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/env_call.h"
#include "core/engine/store/frame.h"
#include "core/engine/store/view.h"

namespace ot::eval {

// The operand source of entity expressions: the entity's age and turn, values reached through
// its references, the payload of the message being handled, the random stream and the world.
// Two references and the world of the reading frame, made on the stack for each evaluation.
struct StoreOperands {
  const Context& ctx;
  const store::ArchetypeView& acc;
  // The world of the reading frame, chosen at the first neighbour read of the evaluation: an
  // expression makes many of them or none.
  const space::World* reading = nullptr;
  bool chosen = false;

  static calc::Answer Failed(calc::Outcome outcome) { return calc::Answer{.Value = {}, .Outcome = outcome}; }
  static calc::Answer IntAnswer(int64_t v) { return calc::Answer{.Value = {.Float = false, .I = v}}; }
  static bool sameTaxonomy(model::TaxonomyIdx a, model::TaxonomyIdx b) { return a == b || (a < 0 && b < 0); }

  calc::Answer Age(const model::ExprOp&) { return IntAnswer(ctx.R.Own().DerivedAge(acc)); }

  calc::Answer Path(const model::ExprOp& op) {
    if (!op.Path) return Failed(calc::Outcome::kUnsupported);
    const store::Found target = ctx.R.ResolvePathTarget(acc.Handle(), *op.Path);
    if (!target.OK) return Failed(calc::Outcome::kUnresolvedPath);
    const store::Frame other = ctx.R.Other();
    if (static_cast<calc::ExprOpCode>(op.Code) == calc::ExprOpCode::kPushPathAge) {
      return IntAnswer(other.DerivedAge(target.View));
    }
    if (op.Kind == model::ExprKind::kFloat) {
      return calc::Answer{.Value = {.Float = true, .F = other.Float(target.View, op.Path->FieldIdx)}};
    }
    return IntAnswer(other.Int(target.View, op.Path->FieldIdx));
  }

  calc::Answer Payload(const model::ExprOp& op) {
    const model::PayloadRead& read = op.Payload;
    const model::Message* msg = ctx.Msg;
    if (msg == nullptr || read.Slot < 0 || read.Slot >= static_cast<int64_t>(msg->Payload.size())) {
      return Failed(calc::Outcome::kMissingPayload);
    }
    const model::PayloadValue& p = msg->Payload[static_cast<size_t>(read.Slot)];
    if (p.Kind != read.Kind || !sameTaxonomy(p.Taxonomy, read.Dim)) {
      return Failed(p.Absent() ? calc::Outcome::kMissingPayload : calc::Outcome::kNarrowing);
    }
    if (p.Kind == model::ValueTypeEnum::kFloat) return calc::Answer{.Value = {.Float = true, .F = p.F}};
    return IntAnswer(p.I);
  }

  calc::Answer Turn(const model::ExprOp&) { return IntAnswer(acc.CurrentTurn()); }
  // There is no current cell outside environment rules.
  calc::Answer Cell(const model::ExprOp&) { return Failed(calc::Outcome::kNoValue); }
  ot::random::Pcg* Rand() { return ctx.Rand; }

  // Inline in the evaluator's loop, with EnvCall's answers for neighbour reads: no call per read.
  [[gnu::always_inline]] calc::Answer Env(const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
    return EnvCall(ctx.Space, ctx.R.Reads().Other, op, x, y);
  }
  // num_occupants(occupants.Machine, neighbour(x, y)) as one read.
  [[gnu::always_inline]] calc::Answer NeighbourOccupants(const model::ExprOp& occupants, model::ExprValue x,
                                                         model::ExprValue y) {
    return NeighbourOccupantsCall(Reading(), occupants, x, y);
  }
  // num_occupants(occupants.Machine, neighbour(x, d)) summed over several directions d as one read.
  [[gnu::always_inline]] calc::Answer NeighbourOccupantsSum(const model::ExprOp& occupants, model::ExprValue x,
                                                            uint64_t directions, int count) {
    return NeighbourOccupantsSumCall(Reading(), occupants, x, directions, count);
  }
  // cell_value(read.Layer, neighbour(x, y)) as one read.
  [[gnu::always_inline]] calc::Answer NeighbourCell(const model::ExprOp& read, model::ExprValue x, model::ExprValue y) {
    return NeighbourCellCall(Reading(), read, x, y);
  }
  // cell_value(read.Layer, neighbour(x, d)) for several directions d as one read.
  template <class Put>
  [[gnu::always_inline]] void NeighbourCells(const model::ExprOp& read, model::ExprValue x, uint64_t directions,
                                             int count, Put&& put) {
    NeighbourCellsCall(Reading(), read, x, directions, count, put);
  }
  // neighbour, num_occupants, cell_value and the neighbour counts and sums of int locations,
  // read from the world without the dispatch over every builtin: EnvCall's answers and outcomes.
  [[gnu::always_inline]] calc::Answer ReadNeighbour(int64_t at, int64_t direction) {
    return NeighbourOfCall(Reading(), at, direction);
  }
  [[gnu::always_inline]] calc::Answer ReadNeighbourAt(int64_t at, int64_t i) {
    return NeighbourAtCall(Reading(), at, i);
  }
  [[gnu::always_inline]] calc::Answer ReadOccupants(const model::ExprOp& op, int64_t at) {
    return OccupantsCall(Reading(), op, at);
  }
  [[gnu::always_inline]] calc::Answer ReadCell(const model::ExprOp& op, int64_t at) {
    return CellCall(Reading(), op, at);
  }
  // Out of line: the neighbour counts and sums read every neighbour, and the loop of the
  // evaluator stays small.
  [[gnu::noinline]] calc::Answer ReadAround(const model::ExprOp& op, int64_t at) {
    return AroundCall(Reading(), op, at);
  }
  [[gnu::always_inline]] const space::World* Reading() {
    if (!chosen) {
      reading = FrameWorld(ctx.Space, ctx.R.Reads().Other);
      chosen = true;
    }
    return reading;
  }
};

static_assert(calc::OperandSource<StoreOperands>);
static_assert(calc::LocationReadSource<StoreOperands>);

// ExprAnswer's evaluation of a program that keeps no run form: every register set, the
// registers past the program's fields to 0. Out of line: loaded programs keep one.
[[gnu::noinline]] inline calc::Answer CompiledStoreAnswer(const model::ExprProgram& program, const Context& ctx,
                                                          const store::ArchetypeView& view) {
  const store::Frame own = ctx.R.Own();
  if (!own.Holds(view)) return StoreOperands::Failed(calc::Outcome::kUnresolvedPath);
  calc::Registers regs{};
  const size_t n = std::min(program.Fields.size(), regs.size());
  own.Row(view).Registers(std::span(program.Fields).first(n), regs.data());
  StoreOperands src{.ctx = ctx, .acc = view};
  return calc::Eval(program, &regs, src);
}

// ExprAnswer's evaluation, inline for the callers that run it per entity and condition.
[[gnu::always_inline]] inline calc::Answer StoreAnswer(const model::ExprProgram& program, const Context& ctx,
                                                       const store::ArchetypeView& view) {
  const calc::RunProgram* run = program.Run.Get();
  if (run == nullptr || run->Source != &program) [[unlikely]]
    return CompiledStoreAnswer(program, ctx, view);
  const store::Frame own = ctx.R.Own();
  if (!own.Holds(view)) return StoreOperands::Failed(calc::Outcome::kUnresolvedPath);
  // The registers the program reads, as the evaluator reads them: its own fields, then 0 up to
  // RegsRead; the run form settled both counts once, and the registers past them are never read.
  calc::Registers regs;
  for (int i = run->FieldRegs; i < run->RegsRead; ++i) regs[static_cast<size_t>(i)] = 0;
  own.Row(view).Registers(std::span(program.Fields).first(static_cast<size_t>(run->FieldRegs)), regs.data());
  StoreOperands src{.ctx = ctx, .acc = view};
  return calc::Eval(*run, &regs, src);
}

// An evaluator's value as a value of type `want`: a float only into a float, an int into an int
// or (widened) a float; anything else is narrowing.
[[gnu::always_inline]] inline std::pair<model::PayloadValue, calc::Outcome> ConvertedValue(model::ExprValue v,
                                                                                           model::ValueTypeEnum want) {
  using model::ValueTypeEnum;
  if (v.Float) {
    if (want == ValueTypeEnum::kFloat) {
      return {{.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = v.F}, calc::Outcome::kOK};
    }
    return {{}, calc::Outcome::kNarrowing};
  }
  switch (want) {
    case ValueTypeEnum::kInt:
      return {{.Kind = ValueTypeEnum::kInt, .Taxonomy = -1, .I = v.I}, calc::Outcome::kOK};
    case ValueTypeEnum::kFloat:
      return {{.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = static_cast<double>(v.I)}, calc::Outcome::kOK};
    case ValueTypeEnum::kDimension:
    case ValueTypeEnum::kAbsent:
      break;
  }
  return {{}, calc::Outcome::kNarrowing};
}

// Expr's evaluation (expr.h), inline for the callers that run it per entity and update: the
// answer converted to `want`, or the outcome that stopped it.
[[gnu::always_inline]] inline std::pair<model::PayloadValue, calc::Outcome> StoreValue(
    const model::ExprProgram& program, const Context& ctx, const store::ArchetypeView& view,
    model::ValueTypeEnum want) {
  const calc::Answer got = StoreAnswer(program, ctx, view);
  if (got.Outcome != calc::Outcome::kOK) return {{}, got.Outcome};
  return ConvertedValue(got.Value, want);
}

}  // namespace ot::eval
