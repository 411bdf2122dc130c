#include "core/engine/runtime/eval/expr.h"

#include <algorithm>
#include <optional>
#include <span>

#include "core/engine/calc/run_eval.h"
#include "core/engine/runtime/eval/env_call.h"

namespace ot::eval {
namespace {

using calc::Answer;
using calc::Outcome;
using model::ValueTypeEnum;
using spatial::LocationID;

Answer Failed(Outcome outcome) { return Answer{.Value = {}, .Outcome = outcome}; }
Answer IntAnswer(int64_t v) { return Answer{.Value = {.Float = false, .I = v}}; }

bool sameTaxonomy(model::TaxonomyIdx a, model::TaxonomyIdx b) { return a == b || (a < 0 && b < 0); }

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

  Answer Age(const model::ExprOp&) { return IntAnswer(ctx.R.Own().DerivedAge(acc)); }

  Answer Path(const model::ExprOp& op) {
    if (!op.Path) return Failed(Outcome::kUnsupported);
    const store::Found target = ctx.R.ResolvePathTarget(acc.Handle(), *op.Path);
    if (!target.OK) return Failed(Outcome::kUnresolvedPath);
    const store::Frame other = ctx.R.Other();
    if (static_cast<calc::ExprOpCode>(op.Code) == calc::ExprOpCode::kPushPathAge) {
      return IntAnswer(other.DerivedAge(target.View));
    }
    if (op.Kind == model::ExprKind::kFloat) {
      return Answer{.Value = {.Float = true, .F = other.Float(target.View, op.Path->FieldIdx)}};
    }
    return IntAnswer(other.Int(target.View, op.Path->FieldIdx));
  }

  Answer Payload(const model::ExprOp& op) {
    const model::PayloadRead& read = op.Payload;
    const model::Message* msg = ctx.Msg;
    if (msg == nullptr || read.Slot < 0 || read.Slot >= static_cast<int64_t>(msg->Payload.size())) {
      return Failed(Outcome::kMissingPayload);
    }
    const model::PayloadValue& p = msg->Payload[static_cast<size_t>(read.Slot)];
    if (p.Kind != read.Kind || !sameTaxonomy(p.Taxonomy, read.Dim)) {
      return Failed(p.Absent() ? Outcome::kMissingPayload : Outcome::kNarrowing);
    }
    if (p.Kind == ValueTypeEnum::kFloat) return Answer{.Value = {.Float = true, .F = p.F}};
    return IntAnswer(p.I);
  }

  Answer Turn(const model::ExprOp&) { return IntAnswer(acc.CurrentTurn()); }
  // There is no current cell outside environment rules.
  Answer Cell(const model::ExprOp&) { return Failed(Outcome::kNoValue); }
  ot::random::Pcg* Rand() { return ctx.Rand; }

  // Inline in the evaluator's loop, with EnvCall's answers for neighbour reads: no call per read.
  [[gnu::always_inline]] Answer Env(const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
    return EnvCall(ctx.Space, ctx.R.Reads().Other, op, x, y);
  }
  // num_occupants(occupants.Machine, neighbour(x, y)) as one read.
  [[gnu::always_inline]] Answer NeighbourOccupants(const model::ExprOp& occupants, model::ExprValue x,
                                                   model::ExprValue y) {
    return NeighbourOccupantsCall(Reading(), occupants, x, y);
  }
  // cell_value(read.Layer, neighbour(x, y)) as one read.
  [[gnu::always_inline]] Answer NeighbourCell(const model::ExprOp& read, model::ExprValue x, model::ExprValue y) {
    return NeighbourCellCall(Reading(), read, x, y);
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

std::pair<model::PayloadValue, Outcome> Converted(model::ExprValue v, ValueTypeEnum want) {
  if (v.Float) {
    if (want == ValueTypeEnum::kFloat) return {{.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = v.F}, Outcome::kOK};
    return {{}, Outcome::kNarrowing};
  }
  switch (want) {
    case ValueTypeEnum::kInt:
      return {{.Kind = ValueTypeEnum::kInt, .Taxonomy = -1, .I = v.I}, Outcome::kOK};
    case ValueTypeEnum::kFloat:
      return {{.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = static_cast<double>(v.I)}, Outcome::kOK};
    case ValueTypeEnum::kDimension:
    case ValueTypeEnum::kAbsent:
      break;
  }
  return {{}, Outcome::kNarrowing};
}

}  // namespace

calc::Answer ExprAnswer(const model::ExprProgram& program, const Context& ctx, const store::ArchetypeView& view) {
  const store::Frame own = ctx.R.Own();
  if (!own.Holds(view)) return Failed(Outcome::kUnresolvedPath);
  // The program's own fields, as the evaluator reads them. Registers past the fields read as
  // 0; a kept run form says which registers the program reads, and only those are set. The
  // kept form is checked here once and then run directly.
  calc::Registers regs;
  const calc::RunProgram* run = program.Run.Get();
  const bool kept = run != nullptr && run->Source == &program;
  const size_t read = kept ? static_cast<size_t>(run->RegsRead) : regs.size();
  const store::RowCells cells = own.Row(view);
  const size_t n = std::min(program.Fields.size(), regs.size());
  for (size_t i = n; i < read; ++i) regs[i] = 0;
  cells.Registers(std::span(program.Fields).first(n), regs.data());

  StoreOperands src{.ctx = ctx, .acc = view};
  if (kept) [[likely]]
    return calc::Eval(*run, &regs, src);
  return calc::Eval(program, &regs, src);
}

std::pair<model::PayloadValue, calc::Outcome> Expr(const model::ExprProgram& program, const Context& ctx,
                                                   const store::ArchetypeView& view, model::ValueTypeEnum want) {
  const Answer got = ExprAnswer(program, ctx, view);
  if (got.Outcome != Outcome::kOK) return {{}, got.Outcome};
  return Converted(got.Value, want);
}

std::pair<spatial::LocationID, calc::Outcome> LocationAt(const model::ExprProgram& program, const Context& ctx,
                                                         const store::ArchetypeView& view) {
  auto [value, outcome] = Expr(program, ctx, view, ValueTypeEnum::kInt);
  if (outcome != Outcome::kOK) return {LocationID::Unplaced(), outcome};
  const LocationID at(value.I);
  if (!at.Placed()) return {LocationID::Unplaced(), Outcome::kUnplaced};
  if (ctx.Space.World == nullptr) return {LocationID::Unplaced(), Outcome::kNoValue};
  if (!ctx.Space.World->Index(at)) return {LocationID::Unplaced(), Outcome::kOutOfBounds};
  return {at, Outcome::kOK};
}

void InitField(const store::ArchetypeView& view, model::FieldIdx field, const Context& ctx, Faults& faults) {
  const model::StateMachine& machine = view.GetMachine();
  const model::Field& def = machine.Fields[static_cast<size_t>(field)];
  if (def.InitExpr == nullptr) return;
  const ValueTypeEnum vt = machine.FieldMapping[static_cast<size_t>(field)].ValueType;
  auto [value, outcome] = Expr(*def.InitExpr, ctx, view, vt);
  if (outcome == Outcome::kOK && def.Tracked) {
    // A tracked location must also be a cell an entity can stand on.
    const LocationID at(value.I);
    const space::World* world = ctx.Space.World;
    if (!at.Placed()) {
      outcome = Outcome::kUnplaced;
    } else if (world == nullptr) {
      outcome = Outcome::kNoValue;
    } else if (!world->Index(at)) {
      outcome = Outcome::kOutOfBounds;
    } else if (!world->Passable(at)) {
      outcome = Outcome::kBlocked;
    }
  }
  if (outcome == Outcome::kOK && !view.WriteField(field, model::UpdateOp::kSet, vt, value)) {
    outcome = Outcome::kNonFinite;
  }
  faults.Record(view.arch->idx, Surface::kFieldInit, def.InitExpr.get(), outcome);
}

}  // namespace ot::eval
