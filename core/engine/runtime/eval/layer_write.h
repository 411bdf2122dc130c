// An update action that writes one cell of an environment layer.
//
//   LayerWriteResult r = WriteLayer(world, write.Layer, at_answer, action.Operator, value, action.Into);
//   if (calc::Fault(r.Outcome)) faults.Record(machine, Surface::kUpdate, r.FromAt ? at : &action, r.Outcome);
//
// The cell comes from the answer of the write's `At` program (evaluated by the caller); the
// value is the update's resolved value of type `into`. Nothing here records or counts: the
// result says what happened and whom a fault belongs to.
#pragma once

#include "core/engine/calc/outcome.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/model/value.h"
#include "core/engine/runtime/eval/move.h"
#include "core/engine/runtime/space/world.h"

namespace ot::eval {

struct LayerWriteResult {
  spatial::LocationID At{};                    // the written cell when the location resolved
  calc::Outcome Outcome = calc::Outcome::kOK;  // ok: applied
  bool FromAt = false;                         // the outcome is the At program's (else the write's own refusal)
};

// Writes the cell a location resolved to (LocationOf's destination): the location's own
// outcome when it did not resolve, a refused write overflow on an int target and non_finite
// otherwise. Inline: the layer write action runs it per write.
[[gnu::always_inline]] inline LayerWriteResult WriteLayerCell(space::World& world, int64_t layer,
                                                              const Destination& cell, model::UpdateOp op,
                                                              const model::PayloadValue& value,
                                                              model::ValueTypeEnum into) {
  if (cell.Outcome != calc::Outcome::kOK) return LayerWriteResult{.At = {}, .Outcome = cell.Outcome, .FromAt = true};
  if (world.WriteCell(layer, cell.Cell, op, value)) return LayerWriteResult{.At = cell.To};
  const calc::Outcome refused =
      into == model::ValueTypeEnum::kInt ? calc::Outcome::kOverflow : calc::Outcome::kNonFinite;
  return LayerWriteResult{.At = cell.To, .Outcome = refused, .FromAt = false};
}

// Resolves the location (unplaced, out_of_bounds or the program's own outcome) and writes the
// cell, as WriteLayerCell.
inline LayerWriteResult WriteLayer(space::World& world, int64_t layer, calc::Answer at, model::UpdateOp op,
                                   const model::PayloadValue& value, model::ValueTypeEnum into) {
  return WriteLayerCell(world, layer, LocationOf(world, at), op, value, into);
}

}  // namespace ot::eval
