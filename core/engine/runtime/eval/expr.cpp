/*
 * Evaluates an entity's compiled expressions and checks the results that must be locations or
 * initial field values. Expr does the conversion to the wanted type through StoreValue, and both
 * LocationAt and InitField build on it, adding checks against the world in the context. The first
 * check that fails decides the outcome, so their order matters.
 */
#include "core/engine/runtime/eval/expr.h"

#include "core/engine/runtime/eval/store_operands.h"

namespace ot::eval {
namespace {

using calc::Outcome;
using model::ValueTypeEnum;
using spatial::LocationID;

}  // namespace

calc::Answer ExprAnswer(const model::ExprProgram& program, const Context& ctx, const store::ArchetypeView& view) {
  return StoreAnswer(program, ctx, view);
}

std::pair<model::PayloadValue, calc::Outcome> Expr(const model::ExprProgram& program, const Context& ctx,
                                                   const store::ArchetypeView& view, model::ValueTypeEnum want) {
  return StoreValue(program, ctx, view, want);
}

std::pair<spatial::LocationID, calc::Outcome> LocationAt(const model::ExprProgram& program, const Context& ctx,
                                                         const store::ArchetypeView& view) {
  auto [value, outcome] = Expr(program, ctx, view, ValueTypeEnum::kInt);
  if (outcome != Outcome::kOK) return {LocationID::Unplaced(), outcome};
  const LocationID at(value.I);
  // Unplaced is tested before the world, so an unplaced result gives kUnplaced even when the
  // context has no world.
  if (!at.Placed()) return {LocationID::Unplaced(), Outcome::kUnplaced};
  if (ctx.Space.World == nullptr) return {LocationID::Unplaced(), Outcome::kNoValue};
  if (!ctx.Space.World->Index(at)) return {LocationID::Unplaced(), Outcome::kOutOfBounds};
  return {at, Outcome::kOK};
}

void InitField(const store::ArchetypeView& view, model::FieldIdx field, const Context& ctx, Faults& faults) {
  const model::StateMachine& machine = view.GetMachine();
  const model::Field& def = machine.Fields[static_cast<size_t>(field)];
  if (def.InitExpr == nullptr) return;
  // Converting to the field's stored type first means a float result for an int field fails as
  // narrowing before anything is written.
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
  // A value that failed a check above never reaches the field, and a refused write becomes an
  // outcome of its own.
  if (outcome == Outcome::kOK && !view.WriteField(field, model::UpdateOp::kSet, vt, value)) {
    outcome = Outcome::kNonFinite;
  }
  faults.Record(view.arch->idx, Surface::kFieldInit, def.InitExpr.get(), outcome);
}

}  // namespace ot::eval
