/*
 * Works out whether a spawn action amounts to plain copies of the spawner's fields, and remembers
 * the answer per action. SpawnPlans::Of runs SpawnPlanOf on the first request for an action and
 * hands back the stored plan afterwards.
 */
#include "core/engine/runtime/spawn_plan.h"

#include <variant>

namespace ot::runtime {

SpawnPlan SpawnPlanOf(const model::Action& action, const model::StateMachine& target, const model::State* state,
                      const store::Creator& creator) {
  SpawnPlan plan{};
  std::vector<model::FieldIdx> set;
  for (const model::SpawnField& sf : action.SpawnFields) {
    const auto* read = std::get_if<model::FieldRead>(&sf.Value);
    if (read == nullptr) return plan;  // an expression may draw or fail: the general creation evaluates it
    plan.copies.push_back(SpawnCopy{
        .child = sf.Field, .own = read->Field, .childType = target.Fields[static_cast<size_t>(sf.Field)].ValueType});
    set.push_back(sf.Field);
  }
  plan.birth = creator.PlanBirth(target, state, set);
  plan.planned = !plan.birth.general;
  return plan;
}

const SpawnPlan& SpawnPlans::Of(const model::Action& action, const model::StateMachine& target,
                                const model::State* state, store::Creator& creator, int64_t spawnerRows) {
  // The action's address alone is the key: on a hit, target, state and spawnerRows are ignored, so
  // rows are reserved once per action.
  for (const auto& [of, plan] : plans_) {
    if (of == &action) return plan;
  }
  creator.ReserveRows(target, spawnerRows);
  return plans_.emplace_back(&action, SpawnPlanOf(action, target, state, creator)).second;
}

}  // namespace ot::runtime
