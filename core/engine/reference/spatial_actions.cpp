/*
 * Carries out moves and layer writes, and sets up the locations and computed fields of new
 * entities. Moves and writes first resolve a Spot; an outcome other than kOK becomes the log
 * entry's reason and changes nothing. Two worlds may be involved: walls are judged in the world
 * the step reads, while positions are resolved and changes made in the live one. An entity's
 * location is held both in its field and in the world's occupancy, so the two must change
 * together.
 */
#include "core/engine/reference/spatial_actions.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/operand.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/reference/expressions.h"
#include "core/engine/reference/paths.h"

namespace ot::reference {
namespace {

// At means something only when Outcome is kOK.
struct Spot {
  spatial::LocationID At{};
  calc::Outcome Outcome = calc::Outcome::kOK;
};

// The location an expression gives: unplaced when it gives none, is unplaced or names no cell.
Spot LocationAt(const model::ExprProgram& p, const model::StateMachine& m, const Entity& e, const Firing& f) {
  const ExprAnswer a = Evaluate(p, m, e, AgeOf(e, f.Turn), f.Turn, f.Rng, f.Handled, model::ValueTypeEnum::kInt);
  if (a.Outcome != calc::Outcome::kOK) return {.Outcome = a.Outcome};
  const spatial::LocationID at(a.Value.I);
  if (!at.Placed()) return {.Outcome = calc::Outcome::kUnplaced};
  // Callers dereference Index for the returned location without checking, and rely on this test.
  if (!f.Live->Index(at)) return {.Outcome = calc::Outcome::kOutOfBounds};
  return {.At = at};
}

// Where a move from `from` leads. Walls are those of the world the step reads; the grid's
// neighbours are the same in every world.
Spot Destination(const model::MoveStep& step, spatial::LocationID from, const model::StateMachine& m, const Entity& e,
                 const Firing& f) {
  // Without a current reading world, walls too come from the live one.
  const World& reading = ReadingWorld::Current() != nullptr ? *ReadingWorld::Current() : *f.Live;
  if (std::holds_alternative<model::MoveLeave>(step)) {
    if (!from.Placed()) return {.Outcome = calc::Outcome::kUnplaced};
    // Leaving succeeds with a default location, which Move stores like any other destination.
    return {};
  }
  if (const auto* to = std::get_if<model::MoveTo>(&step)) {
    const Spot p = LocationAt(*to->Dest, m, e, f);
    if (p.Outcome != calc::Outcome::kOK) return p;
    // An unplaced `from` is not refused beforehand, unlike in the other two steps; Admits receives
    // it as it is.
    if (!reading.Admits(from, *reading.Index(p.At))) return {.Outcome = calc::Outcome::kBlocked};
    return p;
  }
  const auto& by = std::get<model::MoveBy>(step);
  if (!from.Placed()) return {.Outcome = calc::Outcome::kUnplaced};
  const ExprAnswer d =
      Evaluate(*by.Direction, m, e, AgeOf(e, f.Turn), f.Turn, f.Rng, f.Handled, model::ValueTypeEnum::kInt);
  if (d.Outcome != calc::Outcome::kOK) return {.Outcome = d.Outcome};
  // Direction 0 names no neighbour and is reported as blocked, not out of bounds.
  if (d.Value.I == 0) return {.Outcome = calc::Outcome::kBlocked};
  const std::optional<int64_t> cell = f.Live->Index(from);
  const std::optional<int64_t> next = cell ? f.Live->Neighbour(*cell, d.Value.I) : std::nullopt;
  if (!next) return {.Outcome = calc::Outcome::kOutOfBounds};
  // Comes after the neighbour check, which guarantees that `cell` holds a value and keeps a
  // direction without a neighbour from indexing kSlots.
  if (!reading.OpenSlot(*cell, spatial::kSlots[static_cast<size_t>(d.Value.I)])) {
    return {.Outcome = calc::Outcome::kBlocked};
  }
  return {.At = f.Live->Location(*next)};
}

}  // namespace

void Move(const model::Action& a, const model::StateMachine& m, Entity& e, Firing& f, telemetry::EventLogEntry& entry) {
  if (!a.Move || f.Live == nullptr) return;
  Cell& field = e.Fields[static_cast<size_t>(a.Move->Field)];
  // Copied before the field is overwritten, because the occupancy update needs both the old and
  // the new location.
  const spatial::LocationID from(field.I);
  const Spot to = Destination(a.Move->Step, from, m, e, f);
  if (to.Outcome != calc::Outcome::kOK) {
    entry.Fields = {{"reason", std::string(calc::String(to.Outcome))}};
    return;
  }
  field.I = to.At.Value();
  f.Live->Move(f.Self.Machine, from, to.At);
  entry.Operator = "set";
  entry.Fields = {{m.Fields[static_cast<size_t>(a.Move->Field)].Name, spatial::Format(&f.Live->Env(), to.At)}};
}

void WriteLayer(const model::Action& a, const model::StateMachine& m, const Entity& e, Firing& f,
                const model::PayloadValue& v, canonjson::Value recorded, telemetry::EventLogEntry& entry) {
  const Spot at = LocationAt(*a.LayerWrite->At, m, e, f);
  if (at.Outcome != calc::Outcome::kOK) {
    entry.Fields = {{"reason", std::string(calc::String(at.Outcome))}};
    return;
  }
  const int64_t layer = a.LayerWrite->Layer;
  if (!f.Live->Write(layer, *f.Live->Index(at.At), a.Operator, v)) {
    // Write reports only failure, so the reason is derived from the action's value type.
    entry.Fields = {{"reason", std::string(a.Into == model::ValueTypeEnum::kInt ? "overflow" : "non_finite")}};
    return;
  }
  entry.Operator = std::string(model::String(a.Operator));
  entry.Fields = {{"env." + f.Live->Env().Layers[static_cast<size_t>(layer)].Name, std::move(recorded)},
                  {"at", spatial::Format(&f.Live->Env(), at.At)}};
}

void Place(World* world, model::MachineIdx machine, const model::StateMachine& m, const Entity& e) {
  if (world == nullptr) return;
  const auto [field, tracked] = m.TrackedField();
  if (!tracked) return;
  // Starts from Unplaced because a newly active entity has no earlier cell to leave.
  world->Move(machine, spatial::LocationID::Unplaced(), spatial::LocationID(e.Fields[static_cast<size_t>(field)].I));
}

void InitFields(const model::StateMachine& m, Entity& e, const std::vector<model::FieldIdx>& overridden, int64_t turn,
                random::Pcg& rng, const World* live) {
  // Makes the live world the one expressions read, so it has to be set up before the loop
  // evaluates any.
  const ReadingWorld reading(live, nullptr);
  for (model::FieldIdx f : m.InitExprFields) {
    // Skipped before evaluation, so an overridden field's expression draws nothing from `rng`.
    if (std::find(overridden.begin(), overridden.end(), f) != overridden.end()) continue;
    const model::Field& field = m.Fields[static_cast<size_t>(f)];
    if (field.InitExpr == nullptr) continue;
    const model::ValueTypeEnum kind =
        field.ValueType == model::ValueTypeEnum::kFloat ? model::ValueTypeEnum::kFloat : model::ValueTypeEnum::kInt;
    // Reads the entity as filled so far: if an earlier expression stored 2 in n, a later "n * 3"
    // gives 6. Reordering the fields can therefore change both values and draws.
    const ExprAnswer a = Evaluate(*field.InitExpr, m, e, AgeOf(e, turn), turn, &rng, nullptr, kind);
    if (a.Outcome != calc::Outcome::kOK) continue;
    if (field.Tracked) {
      const spatial::LocationID at(a.Value.I);
      // Without a live world a tracked field keeps its initial value, since no cell can be
      // checked.
      if (!at.Placed() || live == nullptr) continue;
      const std::optional<int64_t> cell = live->Index(at);
      if (!cell || !live->Passable(*cell)) continue;
    }
    Cell& cell = e.Fields[static_cast<size_t>(f)];
    if (kind == model::ValueTypeEnum::kFloat) {
      // NaN and infinity are dropped here, so they never reach the field.
      if (!std::isfinite(a.Value.F)) continue;
      cell.F = a.Value.F;
    } else {
      cell.I = a.Value.I;
    }
  }
}

}  // namespace ot::reference
