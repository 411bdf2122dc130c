#include "core/engine/compile/projection/projection.h"

namespace ot::projection {
namespace {

ModelEntity BuildModelEntity(const model::StateMachine& machine) {
  ModelEntity entity{.Name = machine.Name};
  if (machine.InitState >= 0 && static_cast<size_t>(machine.InitState) < machine.States.size()) {
    entity.InitState = machine.States[static_cast<size_t>(machine.InitState)].Name;
  } else {
    entity.InitStateUnresolved = true;
  }
  entity.States.reserve(machine.States.size());
  for (const model::State& state : machine.States) {
    ModelState& shown = entity.States.emplace_back(ModelState{.Name = state.Name, .Terminal = state.Terminal});
    shown.Events.reserve(state.Events.size());
    for (const model::Event& event : state.Events) shown.Events.push_back({.Name = event.Name});
  }
  return entity;
}

}  // namespace

Result<ScenarioModel> BuildScenarioModel(const model::Config* cfg, ModelForm /*form*/,
                                         const provenance::SourceMap* /*source_map*/) {
  if (cfg == nullptr) return Fail(Error::New("building scenario model: nil config"));
  ScenarioModel view{.Name = cfg->Name};
  view.Entities.reserve(cfg->StateMachines.size());
  for (const model::StateMachine& machine : cfg->StateMachines) view.Entities.push_back(BuildModelEntity(machine));
  return view;
}

}  // namespace ot::projection
