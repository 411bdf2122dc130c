/*
 * Works out a spawn's field copies and birth plan once per action, kept by the action's address,
 * and the placing field once per machine index; the inline lookups come here only on a miss.
 */
#include "core/engine/runtime/actions/spawn_plan.h"

#include <variant>

namespace ot::runtime {

// An expression ends the loop with `planned` false while `copies` may already hold the fields
// before it, so test `planned` before using `copies`.
SpawnPlan SpawnPlanOf(const model::Action& action, const model::StateMachine& spawner,
                      const model::StateMachine& target, const model::State* state, const store::Creator& creator) {
  SpawnPlan plan{};
  std::vector<model::FieldIdx> set;
  for (const model::SpawnField& sf : action.SpawnFields) {
    const auto* read = std::get_if<model::FieldRead>(&sf.Value);
    if (read == nullptr) return plan;  // an expression may draw or fail: the general creation evaluates it
    const model::ValueTypeEnum childType = target.Fields[static_cast<size_t>(sf.Field)].ValueType;
    const bool ownInt = spawner.FieldMapping[static_cast<size_t>(read->Field)].ValueType == model::ValueTypeEnum::kInt;
    // An energy field set from the spawner's Age keeps `intToInt` false though both are ints.
    plan.copies.push_back(
        SpawnCopy{.child = sf.Field,
                  .own = read->Field,
                  .childType = childType,
                  .intToInt = ownInt && read->Field != spawner.AgeIdx && childType == model::ValueTypeEnum::kInt});
    set.push_back(sf.Field);
  }
  plan.birth = creator.PlanBirth(target, state, set);
  plan.planned = !plan.birth.general;
  return plan;
}

const SpawnPlan& SpawnPlans::add(const model::Action& action, const model::StateMachine& spawner,
                                 const model::StateMachine& target, const model::State* state, store::Creator& creator,
                                 int64_t spawnerRows) {
  creator.ReserveRows(target, spawnerRows);
  // Growing `plans_` can move the earlier plans, which ends references handed out before.
  return plans_.emplace_back(&action, SpawnPlanOf(action, spawner, target, state, creator)).second;
}

// Asking first for index 3 grows `placed_` to four slots, 0 to 2 still kUnknown; a stored -1
// differs from kUnknown, so a machine without a tracked field is not searched again.
model::FieldIdx SpawnPlans::findPlacedField(model::MachineIdx idx, const model::StateMachine& machine) {
  const auto at = static_cast<size_t>(idx);
  if (at >= placed_.size()) placed_.resize(at + 1, kUnknown);
  const auto [field, tracked] = machine.TrackedField();
  placed_[at] = tracked ? field : -1;
  return placed_[at];
}

}  // namespace ot::runtime
