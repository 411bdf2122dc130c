// What a partition makes its new entities with: its creator and sampler, the plans of its
// new_entity actions, its machines' spawn policies, and the open turn's refusal to grow.
#pragma once

#include <vector>

#include "base/errors/status.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/spawn.h"
#include "core/engine/runtime/actions/spawn_plan.h"
#include "core/engine/store/creator.h"
#include "core/engine/store/sampler.h"

namespace ot::runtime {

// A machine of the partition with a spawn policy that has a strategy.
struct SpawnPolicyEntry {
  model::MachineIdx machineIdx = 0;
  const model::StateMachine* machine = nullptr;
  model::SpawnPolicy policy{};
};

struct Births {
  store::Creator* creator = nullptr;
  store::Sampler* sampler = nullptr;  // the creator's sampler; its generator is the partition's stream
  SpawnPlans plans{};                 // of the new_entity actions, made by each one's first firing
  std::vector<SpawnPolicyEntry> policies{};
  // The first refusal to grow a machine past the run's population bound (or its entity ids)
  // in the open turn: the turn finishes without those births and the loop then stops with it.
  Status growthErr{};
};

}  // namespace ot::runtime
