// The new_entity actions of a partition, each planned at its first firing: a spawn whose field
// values are all read from the spawner's own fields creates its entity from the plan (the
// target machine's archetype, initial state, init expressions and the field copies resolved
// once) instead of looking them up at every birth; the creator runs the target's init
// expressions, in field order.
//
//   const SpawnPlan& plan = part.births.plans.Of(action, view.GetMachine(), target, state, *part.births.creator,
//                                              spawner.arch->TotalCount);
//   if (plan.planned) ... part.creator->CreateBirth(plan.birth, overrides);
//
// The partition's plans also keep the field each machine is placed by when it becomes active
// (`PlacedField`), so that activating an entity does not look through the machine's fields.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/model/config.h"
#include "core/engine/store/creator.h"

namespace ot::runtime {

// One field of the new entity set from a field of the spawner.
struct SpawnCopy {
  model::FieldIdx child = 0;
  model::FieldIdx own = 0;
  model::ValueTypeEnum childType = model::ValueTypeEnum::kAbsent;
  bool intToInt = false;  // an int cell of the spawner (not its derived age) into an int field
};

struct SpawnPlan {
  // Births go by `birth` and `copies`; otherwise each one is created from a Sampled input.
  bool planned = false;
  store::BirthPlan birth{};
  std::vector<SpawnCopy> copies{};  // in the action's order
};

// The plan of a new_entity action: planned when every field it sets is read from an own field
// and the target machine's births need no general creation.
// `state` is the new entity's initial state (null for none); `spawner` the action's machine.
SpawnPlan SpawnPlanOf(const model::Action& action, const model::StateMachine& spawner,
                      const model::StateMachine& target, const model::State* state, const store::Creator& creator);

// SpawnPlanOf of each action asked about, worked out at its first ask. The actions belong to
// the run's config, which outlives the partition.
class SpawnPlans {
 public:
  // The plan of `action`; valid until the next call. Inline: every birth asks. At the first
  // ask, the target's columns are given room for one birth per row of the spawner's machine
  // (`spawnerRows`): a spawn that a whole population fires in one turn then grows them once
  // instead of copying them at each doubling. Room never filled costs address space only, as a
  // large column's pages are given when its rows first reach them.
  const SpawnPlan& Of(const model::Action& action, const model::StateMachine& spawner,
                      const model::StateMachine& target, const model::State* state, store::Creator& creator,
                      int64_t spawnerRows) {
    for (const auto& [of, plan] : plans_) {
      if (of == &action) return plan;
    }
    return add(action, spawner, target, state, creator, spawnerRows);
  }

  // The machine's first tracked field, or -1 for none; `machine` is the config's machine `idx`.
  model::FieldIdx PlacedField(model::MachineIdx idx, const model::StateMachine& machine) {
    const auto at = static_cast<size_t>(idx);
    if (at < placed_.size() && placed_[at] != kUnknown) [[likely]]
      return placed_[at];
    return findPlacedField(idx, machine);
  }

 private:
  static constexpr model::FieldIdx kUnknown = -2;
  const SpawnPlan& add(const model::Action& action, const model::StateMachine& spawner,
                       const model::StateMachine& target, const model::State* state, store::Creator& creator,
                       int64_t spawnerRows);
  model::FieldIdx findPlacedField(model::MachineIdx idx, const model::StateMachine& machine);

  std::vector<std::pair<const model::Action*, SpawnPlan>> plans_{};
  std::vector<model::FieldIdx> placed_{};  // by machine index; kUnknown until asked
};

}  // namespace ot::runtime
