// The environment actions of a quiet event (quiet_events.h), their common case inline in the
// event's firing: a move by a drawn direction that steps the entity where it reads its
// location live, and a literal written into the cell that move arrived at. Each call the
// firing makes out of line costs it its own set-up, and the drawn move finds the world, the
// live frame and the stream the event's other actions have at hand too.
//
//   spatial::LocationID to{};
//   if (MoveDrawnInline(run, part, h, view, move, drawn, to)) WriteLiteralAtMoved(run, part, view, write, to);
//
// Whatever does not go through that way goes to the out-of-line actions of env_actions.h,
// which find the same outcome and count it. Runs on the task of the partition that owns the
// entity.
#pragma once

#include <optional>
#include <variant>

#include "core/engine/calc/outcome.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/action.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/runtime/actions/drawn_int.h"
#include "core/engine/runtime/environment/env_actions.h"
#include "core/engine/runtime/eval/layer_write.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/store/view.h"

namespace ot::runtime {

// The step of a drawn-direction move from the placed live location `from`: its direction drawn
// into `direction` and the entity stepped by World::StepOccupant, its field set to where it
// arrived. False when the draw or the step does not go through; the general move then goes on
// with `direction`, and finds the same outcome and counts it.
[[gnu::always_inline]] inline bool StepDrawnOccupant(PartitionRuntime& part, model::EntityHandle h,
                                                     const store::ArchetypeView& view, const model::Action& action,
                                                     space::World& world, const calc::RunProgram& drawn,
                                                     spatial::LocationID from, calc::Answer& direction,
                                                     spatial::LocationID& to) {
  direction = DrawnIntFrom(drawn, part.births.sampler->Rand());
  if (direction.Outcome != calc::Outcome::kOK ||
      !world.StepOccupant(h.MachineIdx, from, direction.Value.I, world.Frame(action.Reads.Other), to)) {
    return false;
  }
  view.SetInt(action.Move->Field, to.Value());
  return true;
}

// MoveDrawnQuietly, with the step of a live location that is placed inline (StepDrawnOccupant).
// A move it does not step so goes on out of line, with the direction already drawn where it was.
[[gnu::always_inline]] inline bool MoveDrawnInline(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                                   const store::ArchetypeView& view, const model::Action& action,
                                                   const calc::RunProgram& drawn, spatial::LocationID& to) {
  space::World* world = run.grid.get();
  const store::Frame live = run.live();
  if (world == nullptr || action.Reads.Own != model::Frame::kLive || part.births.sampler == nullptr ||
      !live.Holds(view)) [[unlikely]]
    return MoveDrawnQuietly(run, part, h, view, action, drawn, to);
  const spatial::LocationID from(live.Int(view, action.Move->Field));
  // An unplaced location draws nothing: the general move refuses it before its direction.
  if (!from.Placed()) [[unlikely]]
    return MoveDrawnQuietly(run, part, h, view, action, drawn, to);
  calc::Answer direction{};
  if (StepDrawnOccupant(part, h, view, action, *world, drawn, from, direction, to)) [[likely]]
    return true;
  return MoveByDrawnDirection(run, part, h, view, action, direction, to);
}

// WriteLiteralAtMoved of a write to the layer cell `cell` of the grid's world, which the
// world's Index gave for `at`. A write to no layer of the world goes to WriteLiteralCellAt,
// which refuses it; a refused write is counted out of line.
[[gnu::always_inline]] inline void WriteLiteralAtCell(Experiment& run, PartitionRuntime& part,
                                                      const store::ArchetypeView& view, const model::Action& action,
                                                      spatial::LocationID at, int64_t cell) {
  space::World& world = *run.grid;
  const model::LayerWrite& write = *action.LayerWrite;
  if (write.At == nullptr || write.Layer < 0 || write.Layer >= world.LayerCount()) [[unlikely]] {
    WriteLiteralCellAt(run, part, view, action, at);
    return;
  }
  const eval::LayerWriteResult r =
      eval::WriteLayerCell(world, write.Layer, eval::Destination{.To = at, .Outcome = calc::Outcome::kOK, .Cell = cell},
                           action.Operator, std::get<model::Literal>(action.Value).V, action.Into);
  if (r.Outcome != calc::Outcome::kOK) [[unlikely]]
    CountRefusedLayerWrite(part, view, action, r);
}

// WriteLiteralCellAt of a write whose cell is the placed location `at` a move just arrived at,
// with the cell found and written inline (WriteLiteralAtCell). A write to a location the world
// does not index, or without a world, goes to WriteLiteralCellAt, which refuses it.
[[gnu::always_inline]] inline void WriteLiteralAtMoved(Experiment& run, PartitionRuntime& part,
                                                       const store::ArchetypeView& view, const model::Action& action,
                                                       spatial::LocationID at) {
  const space::World* world = run.grid.get();
  const std::optional<int64_t> cell = world != nullptr ? world->Index(at) : std::nullopt;
  if (!cell) [[unlikely]] {
    WriteLiteralCellAt(run, part, view, action, at);
    return;
  }
  WriteLiteralAtCell(run, part, view, action, at, *cell);
}

}  // namespace ot::runtime
