/*
 * Writes an answer's cell by resolving it first and turning a failed lookup or a refused write
 * into one result.
 */
#include "core/engine/runtime/eval/layer_write.h"

#include "core/engine/runtime/eval/move.h"

namespace ot::eval {

LayerWriteResult WriteLayer(space::World& world, int64_t layer, calc::Answer at, model::UpdateOp op,
                            const model::PayloadValue& value, model::ValueTypeEnum into) {
  const Destination cell = LocationOf(world, at);
  if (cell.Outcome != calc::Outcome::kOK) return LayerWriteResult{.At = {}, .Outcome = cell.Outcome, .FromAt = true};
  if (world.WriteCell(layer, cell.Cell, op, value)) return LayerWriteResult{.At = cell.To};
  // WriteCell only reports refusal, so the target type picks the outcome: INT64_MAX plus 1 gives
  // overflow.
  const calc::Outcome refused =
      into == model::ValueTypeEnum::kInt ? calc::Outcome::kOverflow : calc::Outcome::kNonFinite;
  return LayerWriteResult{.At = cell.To, .Outcome = refused, .FromAt = false};
}

}  // namespace ot::eval
