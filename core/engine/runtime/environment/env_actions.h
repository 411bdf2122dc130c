// Actions that reach the environment world: a move changes the entity's tracked location field
// and its machine's occupancy, and an update with a layer write changes one layer cell.
// (Placing an entity that just became active is `PlaceActivated` of actions.h.)
//
//   std::vector<model::ResolvedUpdate> r = ExecuteMove(run, part, ctx, h, view, action, recordEffects);
//
// Nothing here fails the run: a move or write that cannot be carried out changes nothing,
// counts a fault when its outcome is a fault kind and, with recordEffects, reports the outcome's
// name in the record's Reason. Runs on the task of the partition that owns the entity.
#pragma once

#include <vector>

#include "core/engine/calc/cell_choice.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/action.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/model/step_result.h"
#include "core/engine/model/value.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::eval {
struct LayerWriteResult;
}  // namespace ot::eval

namespace ot::runtime {

// Moves the entity by the action's move step. The destination is computed from the location
// read in the action's own frame; the occupancy moves from where the live frame has it.
std::vector<model::ResolvedUpdate> ExecuteMove(Experiment& run, PartitionRuntime& part, const eval::Context& ctx,
                                               model::EntityHandle h, const store::ArchetypeView& view,
                                               const model::Action& action, bool recordEffects);

// Writes the update's resolved `value` into the cell the action's layer write names.
std::vector<model::ResolvedUpdate> WriteLayerAction(Experiment& run, PartitionRuntime& part, const eval::Context& ctx,
                                                    const store::ArchetypeView& view, const model::Action& action,
                                                    const model::PayloadValue& value, bool recordEffects);

// An update whose target is a layer cell.
inline bool IsLayerWriteUpdate(const model::Action& action) {
  return action.Type == model::ActionType::kUpdate && action.LayerWrite.has_value();
}

// A move, and an update for which IsLayerWriteUpdate holds, with nothing recorded: as
// DispatchAction carries them out, with the context made here (`message` is the handled one)
// and no records to return. ExecuteAction takes them so, without the dispatch.
void MoveQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                 const model::Action& action, const model::Message* message);
void WriteLayerQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                       const model::Action& action, const model::Message* message);

// The run form of a move's direction drawn as `c + random_int(n)` or `random_int(n)` for a
// constant n, as random walks ask for it; null for any other direction or move.
const calc::RunProgram* DrawnDirection(const model::Action& action);

// MoveQuietly of a move whose direction DrawnDirection found to be `drawn`, without finding it
// again: true when it moved the entity, with the location its field now holds in `to`.
bool MoveDrawnQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                      const model::Action& action, const calc::RunProgram& drawn, spatial::LocationID& to);

// The general move of a drawn-direction move whose direction was drawn already (`direction`,
// its answer), for a step that World::StepOccupant did not make: true when it moved the entity,
// its new location in `to`; a refusal is counted.
bool MoveByDrawnDirection(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                          const store::ArchetypeView& view, const model::Action& action, const calc::Answer& direction,
                          spatial::LocationID& to);
// WriteLayerQuietly of a literal write whose cell is named by an own field that the caller
// knows to hold the placed location `at` in the write's own frame: the cell is found from `at`
// without reading the field again.
void WriteLiteralCellAt(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                        const model::Action& action, spatial::LocationID at);
// Counts the refusal of a quiet layer write, `r` its result, as a fault of its site.
void CountRefusedLayerWrite(PartitionRuntime& part, const store::ArchetypeView& view, const model::Action& action,
                            const eval::LayerWriteResult& r);

// MoveQuietly of a move whose direction `choice` picks (calc::CellChoiceOf of its program,
// around the location the move moves): the cells read and the entity stepped without the
// evaluator where every read is a finite float and the step goes through, true with the new
// location in `to`; any other such move goes to MoveQuietly, which finds the same outcome and
// counts it, false.
bool MoveByChoiceQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                         const store::ArchetypeView& view, const model::Action& action, const calc::CellChoice& choice,
                         spatial::LocationID& to);

}  // namespace ot::runtime
