#include "core/engine/runtime/environment/neighbour_fetch.h"

#include <variant>

#include "core/engine/calc/run_program.h"
#include "core/engine/runtime/experiment.h"

namespace ot::runtime {
namespace {

// The layer whose cells next to `field`'s location the lowered program reads ahead in one call
// (its first kCellReads on the field's register); -1 for none.
int64_t neighbourLayerOf(const model::ExprProgram& program, model::FieldIdx field) {
  const calc::RunProgram* run = program.Run.Get();
  if (run == nullptr || run->Source != &program || !run->Lowered) return -1;
  for (const calc::RunOp& op : run->Ops) {
    if (op.Code != calc::RunCode::kCellReads) continue;
    if (op.A >= program.Fields.size() || program.Fields[op.A].Field != field) continue;
    const auto read = static_cast<size_t>(op.Aux) + 1;  // the cell_value call after the first neighbour
    if (read < program.Ops.size()) return program.Ops[read].Layer;
  }
  return -1;
}

}  // namespace

NeighbourFetch NeighbourFetchOf(const Experiment& run, model::MachineIdx m) {
  const space::World* world = run.grid.get();
  if (world == nullptr || !world->Grid()) return {};
  for (const model::State& state : run.Config->StateMachines[static_cast<size_t>(m)].States) {
    for (const model::Event& event : state.Events) {
      for (const model::Action& action : event.Actions) {
        if (!action.Move) continue;
        const auto* by = std::get_if<model::MoveBy>(&action.Move->Step);
        if (by == nullptr || by->Direction == nullptr) continue;
        const int64_t layer = neighbourLayerOf(*by->Direction, action.Move->Field);
        const space::World& reading = world->Frame(action.Reads.Other);
        if (layer < 0 || layer >= reading.LayerCount()) continue;
        if (!std::holds_alternative<std::shared_ptr<spatial::FloatCells>>(reading.Layer(layer).Cells)) continue;
        NeighbourFetch plan{
            .reading = &reading, .live = world, .layer = layer, .field = action.Move->Field, .move = &action};
        plan.choice = calc::CellChoiceOf(*by->Direction);
        // A choice around another field's location, or of another layer, is left to the evaluator.
        if (plan.choice && (plan.choice->Layer != layer ||
                            by->Direction->Fields[static_cast<size_t>(plan.choice->Reg)].Field != action.Move->Field)) {
          plan.choice.reset();
        }
        return plan;
      }
    }
  }
  return {};
}

}  // namespace ot::runtime
