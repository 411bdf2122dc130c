#include "core/engine/runtime/environment/env_actions.h"

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/calc/eval.h"
#include "core/engine/calc/geometry.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/environment/choice_step.h"
#include "core/engine/runtime/actions/drawn_int.h"
#include "core/engine/runtime/eval/expr.h"
#include "core/engine/runtime/eval/layer_write.h"
#include "core/engine/runtime/eval/move.h"
#include "core/engine/runtime/eval/store_operands.h"
#include "core/engine/runtime/environment/quiet_env.h"
#include "core/engine/runtime/actions/updates.h"

namespace ot::runtime {
namespace {

using calc::Outcome;
using spatial::LocationID;

// A location expression's result as the answer the move and layer-write helpers take.
// `field` is the own int field the compiler found the program to be the lone read of (-1:
// none): it is read from the store as the evaluation would read it. The helpers find its cell
// (out_of_bounds where the environment does not index it).
[[gnu::always_inline]] inline calc::Answer OwnFieldLocation(const store::Frame& own, const space::World* world,
                                                            const store::ArchetypeView& view, model::FieldIdx field) {
  const auto failed = [](Outcome outcome) {
    return calc::Answer{.Value = {.I = LocationID::Unplaced().Value()}, .Outcome = outcome};
  };
  if (!own.Holds(view)) return failed(Outcome::kUnresolvedPath);
  const LocationID at(own.Int(view, field));
  if (!at.Placed()) return failed(Outcome::kUnplaced);
  if (world == nullptr) return failed(Outcome::kNoValue);
  return calc::Answer{.Value = {.I = at.Value()}, .Outcome = Outcome::kOK};
}

}  // namespace

const calc::RunProgram* DrawnDirection(const model::Action& action) {
  const auto* by = action.Move ? std::get_if<model::MoveBy>(&action.Move->Step) : nullptr;
  if (by == nullptr || by->Direction == nullptr) return nullptr;
  return DrawnIntOf(*by->Direction);
}

namespace {

[[gnu::always_inline]] inline calc::Answer LocationAnswer(const model::ExprProgram& program, model::FieldIdx field,
                                                          const eval::Context& ctx, const store::ArchetypeView& view) {
  if (field >= 0) return OwnFieldLocation(ctx.R.Own(), ctx.Space.World, view, field);
  auto [at, outcome] = eval::LocationAt(program, ctx, view);
  return calc::Answer{.Value = {.I = at.Value()}, .Outcome = outcome};
}

}  // namespace

namespace {

// A move or layer write that changed nothing: the outcome counted against `site` (when it is a
// fault kind) and, with recordEffects, named in the one record. Out of line: almost every
// action is carried out.
[[gnu::noinline]] std::vector<model::ResolvedUpdate> Refused(PartitionRuntime& part, model::MachineIdx machine,
                                                             const void* site, Outcome outcome, bool recordEffects) {
  part.faults.Record(machine, eval::Surface::kUpdate, site, outcome);
  std::vector<model::ResolvedUpdate> records;
  if (recordEffects) records.push_back(RefusedUpdate(outcome));
  return records;
}

// The cell a layer write's location names, as LocationOf finds it from LocationAnswer.
[[gnu::always_inline]] inline eval::Destination WrittenCell(const model::LayerWrite& write, const eval::Context& ctx,
                                                            const store::ArchetypeView& view,
                                                            const space::World& world) {
  return eval::LocationOf(world, LocationAnswer(*write.At, write.AtField, ctx, view));
}

}  // namespace

namespace {

// What a move or a layer write did: ok, or the outcome that refused it and the fault's site.
struct Carried {
  Outcome outcome = Outcome::kOK;
  const void* site = nullptr;
};

// Moves the entity by the action's move step, which the action must have, in a world: the
// destination is computed from the location read in the action's own frame, the occupancy
// moves from where the live frame has it. The new location in `to`. Inline: the recorded and
// the quiet move share it.
// With kDrawn, the action's direction is `drawn`, the run form DrawnDirection found; with
// kAnswered, it is `answered`, the answer already drawn from it.
template <bool kDrawn = false, bool kAnswered = false>
[[gnu::always_inline]] inline Outcome MoveEntity(Experiment& run, space::World& world, const eval::Context& ctx,
                                                 model::EntityHandle h, const store::ArchetypeView& view,
                                                 const model::Action& action, LocationID& to,
                                                 const calc::RunProgram* drawn = nullptr,
                                                 const calc::Answer* answered = nullptr) {
  const model::MoveSpec& spec = *action.Move;
  const LocationID liveFrom(run.live().Int(view, spec.Field));
  world.PrefetchOccupants(h.MachineIdx, liveFrom);
  // The live frame's location read once when the action reads its own fields live.
  const LocationID from =
      action.Reads.Own == model::Frame::kLive ? liveFrom : LocationID(ctx.R.Own().Int(view, spec.Field));
  const space::World& reading = world.Frame(action.Reads.Other);
  const bool toLocation = std::holds_alternative<model::MoveTo>(spec.Step);
  const eval::Destination dest = eval::MoveDestination(
      world, reading, spec.Step, from, [&](const model::ExprProgram& program) __attribute__((always_inline)) {
        if constexpr (kAnswered) return *answered;
        if constexpr (kDrawn) return DrawnIntAnswer(*drawn, ctx, view);
        if (toLocation) return LocationAnswer(program, spec.ToField, ctx, view);
        return eval::StoreAnswer(program, ctx, view);
      });
  if (dest.Outcome != Outcome::kOK) return dest.Outcome;
  view.SetInt(spec.Field, dest.To.Value());
  world.Move(h.MachineIdx, liveFrom, dest.To);
  to = dest.To;
  return Outcome::kOK;
}

// Writes the update's resolved `value` into the cell the action's layer write names, which
// must be a layer of the world. Inline: the recorded and the quiet write share it.
[[gnu::always_inline]] inline eval::LayerWriteResult WriteActionCell(space::World& world, const eval::Context& ctx,
                                                                     const store::ArchetypeView& view,
                                                                     const model::Action& action,
                                                                     const model::PayloadValue& value) {
  const model::LayerWrite& write = *action.LayerWrite;
  return eval::WriteLayerCell(world, write.Layer, WrittenCell(write, ctx, view, world), action.Operator, value,
                              action.Into);
}

// The world a layer write reaches, or null where there is none to write: the compiler admits
// layer writes only to layers of a declared environment.
space::World* LayerWorld(Experiment& run, const model::Action& action) {
  const model::LayerWrite& write = *action.LayerWrite;
  space::World* world = run.grid.get();
  if (world == nullptr || write.At == nullptr || write.Layer < 0 || write.Layer >= world->LayerCount()) return nullptr;
  return world;
}

// Whom a refused layer write's fault belongs to: the At program's outcome is its own.
const void* LayerWriteSite(const model::Action& action, const eval::LayerWriteResult& r) {
  return r.FromAt ? static_cast<const void*>(action.LayerWrite->At.get()) : &action;
}

// Writes `value` into the resolved cell of the action's layer, counting a refusal as a fault.
[[gnu::always_inline]] inline void WriteCellQuietly(PartitionRuntime& part, space::World& world,
                                                    const store::ArchetypeView& view, const model::Action& action,
                                                    const eval::Destination& cell, const model::PayloadValue& value) {
  const eval::LayerWriteResult r =
      eval::WriteLayerCell(world, action.LayerWrite->Layer, cell, action.Operator, value, action.Into);
  if (r.Outcome != Outcome::kOK) {
    (void)Refused(part, view.Handle().MachineIdx, LayerWriteSite(action, r), r.Outcome, false);
  }
}

}  // namespace

std::vector<model::ResolvedUpdate> ExecuteMove(Experiment& run, PartitionRuntime& part, const eval::Context& ctx,
                                               model::EntityHandle h, const store::ArchetypeView& view,
                                               const model::Action& action, bool recordEffects) {
  space::World* world = run.grid.get();
  if (!action.Move || world == nullptr) {
    return Refused(part, h.MachineIdx, &action, Outcome::kUnsupported, recordEffects);
  }
  LocationID to{};
  const Outcome outcome = MoveEntity(run, *world, ctx, h, view, action, to);
  if (outcome != Outcome::kOK) return Refused(part, h.MachineIdx, &action, outcome, recordEffects);
  if (!recordEffects) return {};
  std::vector<model::ResolvedUpdate> records;
  records.push_back(model::ResolvedUpdate{
      .FieldName = view.GetMachine().Fields[static_cast<size_t>(action.Move->Field)].Name,
      .Operator = std::string(model::String(model::UpdateOp::kSet)),
      .Value = int64_t{to.Value()},
  });
  return records;
}

std::vector<model::ResolvedUpdate> WriteLayerAction(Experiment& run, PartitionRuntime& part, const eval::Context& ctx,
                                                    const store::ArchetypeView& view, const model::Action& action,
                                                    const model::PayloadValue& value, bool recordEffects) {
  const model::MachineIdx machine = view.Handle().MachineIdx;
  space::World* world = LayerWorld(run, action);
  if (world == nullptr) return Refused(part, machine, &action, Outcome::kUnsupported, recordEffects);
  const eval::LayerWriteResult r = WriteActionCell(*world, ctx, view, action, value);
  if (r.Outcome != Outcome::kOK) return Refused(part, machine, LayerWriteSite(action, r), r.Outcome, recordEffects);
  if (!recordEffects) return {};
  std::vector<model::ResolvedUpdate> records;
  records.push_back(model::ResolvedUpdate{
      .FieldName = "env." + world->Layer(action.LayerWrite->Layer).Name,
      .Operator = std::string(model::String(action.Operator)),
      .Value = RecordedOperand(action, value),
      .At = r.At,
  });
  return records;
}

namespace {

// The general move with the direction drawn already, its refusal counted: true when it moved
// the entity, its new location in `to`.
[[gnu::noinline]] bool moveByDrawn(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                   const store::ArchetypeView& view, const model::Action& action,
                                   const model::Message* message, space::World& world, const calc::Answer& direction,
                                   LocationID& to) {
  const eval::Context ctx = ActionContext(run, part, action, message);
  const Outcome outcome = MoveEntity<false, true>(run, world, ctx, h, view, action, to, nullptr, &direction);
  if (outcome == Outcome::kOK) return true;
  (void)Refused(part, h.MachineIdx, &action, outcome, false);
  return false;
}

// MoveQuietly of a move whose direction DrawnDirection found, `drawn`, in a world: true when it
// moved the entity, its new location in `to`.
// A move that reads its location live, from a placed one, draws its direction here and steps the
// entity with World::StepOccupant, which finds the neighbour, tests the way and moves the count
// from the cell it has at hand, without the general move's context and its reads of the cell
// again. A step that does not go through that way is left to the general move with the
// direction already drawn, which finds the same outcome and counts it.
[[gnu::always_inline]] inline bool MoveDrawn(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                             const store::ArchetypeView& view, const model::Action& action,
                                             const model::Message* message, space::World& world,
                                             const calc::RunProgram& drawn, LocationID& to) {
  const store::Frame live = run.live();
  Outcome outcome = Outcome::kOK;
  if (action.Reads.Own == model::Frame::kLive && live.Holds(view) && part.births.sampler != nullptr) {
    const LocationID from(live.Int(view, action.Move->Field));
    // An unplaced location draws nothing: the general move refuses it before its direction.
    if (from.Placed()) {
      calc::Answer direction{};
      if (StepDrawnOccupant(part, h, view, action, world, drawn, from, direction, to)) return true;
      return moveByDrawn(run, part, h, view, action, message, world, direction, to);
    } else {
      outcome = MoveEntity<true>(run, world, ActionContext(run, part, action, message), h, view, action, to, &drawn);
    }
  } else {
    outcome = MoveEntity<true>(run, world, ActionContext(run, part, action, message), h, view, action, to, &drawn);
  }
  if (outcome == Outcome::kOK) return true;
  (void)Refused(part, h.MachineIdx, &action, outcome, false);
  return false;
}

// MoveDrawn for MoveQuietly, for the moves the inline step of a placed live location does not
// carry out.
[[gnu::noinline]] void moveDrawnInWorld(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                        const store::ArchetypeView& view, const model::Action& action,
                                        const model::Message* message, space::World& world,
                                        const calc::RunProgram& drawn) {
  LocationID to{};
  (void)MoveDrawn(run, part, h, view, action, message, world, drawn, to);
}

// MoveEntity of a move whose direction `choice` picks, the cells read here rather than by the
// evaluator: true when it moved the entity, its new location in `to`. False, with nothing
// changed, wherever the move would not go through (no location, a read that is not a finite
// float, no open neighbour that way): the general move then finds the same direction and the
// outcome it counts.
[[gnu::always_inline]] inline bool StepByChoice(Experiment& run, PartitionRuntime& part, space::World& world,
                                                const calc::CellChoice& choice, model::EntityHandle h,
                                                const store::ArchetypeView& view, const model::Action& action,
                                                LocationID& to) {
  const model::MoveSpec& spec = *action.Move;
  // The occupancy moves from the live location. The turn loop fetched its count ahead.
  const LocationID from(run.live().Int(view, spec.Field));
  // The direction's program reads the location in the action's own frame, as the move does:
  // a move whose frames hold it in two places is left to the general one.
  if (action.Reads.Own != model::Frame::kLive) {
    const store::Frame own(run.Store.get(), action.Reads.Own);
    if (!own.Holds(view) || LocationID(own.Int(view, spec.Field)) != from) return false;
  }
  if (!from.Placed() || part.space.World == nullptr) return false;
  const int64_t direction = ChosenDirection(part.space.World->Frame(action.Reads.Other), choice, from);
  if (direction == 0 || !world.StepOccupant(h.MachineIdx, from, direction, world.Frame(action.Reads.Other), to)) {
    return false;
  }
  view.SetInt(spec.Field, to.Value());
  return true;
}

// StepByChoice for MoveQuietly. Out of line, so that the other moves there do not carry its
// registers.
[[gnu::noinline]] bool MoveByChoice(Experiment& run, PartitionRuntime& part, space::World& world,
                                    const calc::CellChoice& choice, model::EntityHandle h,
                                    const store::ArchetypeView& view, const model::Action& action, LocationID& to) {
  return StepByChoice(run, part, world, choice, h, view, action, to);
}

}  // namespace

void MoveQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                 const model::Action& action, const model::Message* message) {
  space::World* world = run.grid.get();
  if (const calc::RunProgram* drawn = DrawnDirection(action); drawn != nullptr && world != nullptr) {
    moveDrawnInWorld(run, part, h, view, action, message, *world, *drawn);
    return;
  }
  if (!action.Move || world == nullptr) {
    (void)Refused(part, h.MachineIdx, &action, Outcome::kUnsupported, false);
    return;
  }
  // A move whose direction the turn loop's plan found to be a choice among the neighbour cells
  // it fetches picks the direction from those cells itself.
  if (const auto m = static_cast<size_t>(h.MachineIdx); m < part.plans.machines->neighbours.size()) {
    const NeighbourFetch& plan = part.plans.machines->neighbours[m];
    LocationID to{};
    if (plan.move == &action && plan.choice && MoveByChoice(run, part, *world, *plan.choice, h, view, action, to)) {
      return;
    }
  }
  LocationID to{};
  const Outcome outcome = MoveEntity(run, *world, ActionContext(run, part, action, message), h, view, action, to);
  if (outcome != Outcome::kOK) (void)Refused(part, h.MachineIdx, &action, outcome, false);
}

bool MoveDrawnQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                      const model::Action& action, const calc::RunProgram& drawn, LocationID& to) {
  space::World* world = run.grid.get();
  if (world == nullptr) {
    MoveQuietly(run, part, h, view, action, nullptr);
    return false;
  }
  return MoveDrawn(run, part, h, view, action, nullptr, *world, drawn, to);
}

namespace {

// WriteLayerQuietly of a value to be resolved, or at a location to be evaluated. Out of line,
// so that the literal write at an own field keeps a small frame.
[[gnu::noinline]] void WriteEvaluatedQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                             const store::ArchetypeView& view, const model::Action& action,
                                             const model::Message* message) {
  const eval::Context ctx = ActionContext(run, part, action, message);
  // As ExecuteUpdate: a literal writes as it stands, any other value is resolved first.
  const model::PayloadValue* value = nullptr;
  model::PayloadValue computed;  // the value lives only until it is written
  if (const auto* literal = std::get_if<model::Literal>(&action.Value)) {
    value = &literal->V;
  } else {
    value = UpdateValue(run, part, ctx, h, view, action, eval::Surface::kUpdate, computed).first;
    if (value == nullptr) return;
  }
  space::World* world = LayerWorld(run, action);
  if (world == nullptr) {
    (void)Refused(part, view.Handle().MachineIdx, &action, Outcome::kUnsupported, false);
    return;
  }
  WriteCellQuietly(part, *world, view, action, WrittenCell(*action.LayerWrite, ctx, view, *world), *value);
}

}  // namespace

void WriteLayerQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                       const model::Action& action, const model::Message* message) {
  const model::LayerWrite& write = *action.LayerWrite;
  const auto* literal = std::get_if<model::Literal>(&action.Value);
  if (literal == nullptr || write.AtField < 0) {
    WriteEvaluatedQuietly(run, part, h, view, action, message);
    return;
  }
  // A literal into the cell one of the entity's own fields names, as a grazing write is:
  // nothing is evaluated, so no evaluation context is made.
  space::World* world = LayerWorld(run, action);
  if (world == nullptr) {
    (void)Refused(part, view.Handle().MachineIdx, &action, Outcome::kUnsupported, false);
    return;
  }
  const store::Frame own(run.Store.get(), action.Reads.Own);
  const eval::Destination cell = eval::LocationOf(*world, OwnFieldLocation(own, world, view, write.AtField));
  WriteCellQuietly(part, *world, view, action, cell, literal->V);
}

bool MoveByDrawnDirection(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                          const store::ArchetypeView& view, const model::Action& action, const calc::Answer& direction,
                          LocationID& to) {
  return moveByDrawn(run, part, h, view, action, nullptr, *run.grid, direction, to);
}

void CountRefusedLayerWrite(PartitionRuntime& part, const store::ArchetypeView& view, const model::Action& action,
                            const eval::LayerWriteResult& r) {
  (void)Refused(part, view.Handle().MachineIdx, LayerWriteSite(action, r), r.Outcome, false);
}

void WriteLiteralCellAt(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                        const model::Action& action, LocationID at) {
  space::World* world = LayerWorld(run, action);
  if (world == nullptr) {
    (void)Refused(part, view.Handle().MachineIdx, &action, Outcome::kUnsupported, false);
    return;
  }
  const calc::Answer answer{.Value = {.I = at.Value()}, .Outcome = Outcome::kOK};
  WriteCellQuietly(part, *world, view, action, eval::LocationOf(*world, answer),
                   std::get<model::Literal>(action.Value).V);
}

bool MoveByChoiceQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                         const store::ArchetypeView& view, const model::Action& action, const calc::CellChoice& choice,
                         LocationID& to) {
  space::World* world = run.grid.get();
  if (world != nullptr && StepByChoice(run, part, *world, choice, h, view, action, to)) return true;
  MoveQuietly(run, part, h, view, action, nullptr);
  return false;
}

void PlaceActivated(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view) {
  if (run.grid == nullptr || view.arch == nullptr) return;
  const model::FieldIdx field = part.births.plans.PlacedField(h.MachineIdx, view.GetMachine());
  if (field < 0) return;
  run.grid->Move(h.MachineIdx, LocationID::Unplaced(), LocationID(run.live().Int(view, field)));
}

}  // namespace ot::runtime
