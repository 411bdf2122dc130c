/*
 * Turns each policy of a partition into a number of births, then makes them. The policies run in
 * order, so a later one counts the rows an earlier one added to the same machine. Births go
 * through one shared plan where the creator allows it, and otherwise one entity at a time, where
 * the first error ends the phase.
 */
#include "core/engine/runtime/spawn_policies.h"

#include "core/engine/runtime/population_bound.h"

#include <cstdio>
#include <cstdlib>

#include "base/printfmt/printfmt.h"
#include "base/random/uniform.h"
#include "core/engine/store/archetype.h"

namespace ot::runtime {

int64_t BernoulliSuccesses(random::Pcg& rng, int64_t gap, double p) {
  if (gap <= 0) {
    std::fprintf(stderr,
                 "BUG: spawn-policy gap must be positive, got %lld (advanceTurn guarantees turn > prevTurn on both "
                 "clocks)\n",
                 static_cast<long long>(gap));
    std::abort();
  }
  int64_t successes = 0;
  for (int64_t i = 0; i < gap; ++i) {
    if (random::Float64(rng) < p) ++successes;
  }
  return successes;
}

Status RunSpawnPolicies(Experiment& run, PartitionRuntime& part) {
  for (const SpawnPolicyEntry& entry : part.births.policies) {
    const model::SpawnPolicy& policy = entry.policy;
    int64_t n = 0;
    switch (policy.Strategy) {
      case model::SpawnStrategy::kMinActive: {
        const store::Archetype* a = run.Store->Archetype(entry.machineIdx);
        // Pending rows count as alive; passive rows do not.
        const int64_t alive = a == nullptr ? 0 : a->TotalCount - a->PassiveCount;
        // With a minimum of 10 and 10 active, 2 pending and 3 passive rows, alive is 9 and one is
        // created; a surplus gives 0, never a negative count.
        n = alive < policy.MinActive ? policy.MinActive - alive : 0;
        break;
      }
      case model::SpawnStrategy::kProbability: {
        // The trials draw here, before the checks on n and on room, so the stream advances by the
        // gap even when nothing is created.
        n = BernoulliSuccesses(part.births.sampler->Rand(), part.clock.gap, policy.Probability) * policy.Count;
        break;
      }
      case model::SpawnStrategy::kNone:
        break;
    }
    const model::StateMachine& machine = *entry.machine;
    const model::State* init =
        machine.InitState >= 0 ? &machine.States[static_cast<size_t>(machine.InitState)] : nullptr;
    if (n <= 0) continue;
    // A policy without room is passed over whole, with no error, and the next one still runs.
    if (!RoomToGrow(run, part, entry.machineIdx, n)) continue;
    // Every birth of the policy is the same input: planned once, unless the machine samples.
    const store::BirthPlan plan = part.births.creator->PlanBirth(machine, init, {});
    if (!plan.general) {
      part.births.creator->CreateBirths(plan, n);
      continue;
    }
    const store::Sampled born{.Pending = true};
    for (int64_t i = 0; i < n; ++i) {
      Result<store::Created> made = part.births.creator->CreateEntity(machine, init, born);
      if (!made.ok())
        return Fail(printfmt::Errorf("spawn policy for %q (turn %d): %w", machine.Name, part.clock.turn, made.error()));
    }
  }
  return {};
}

}  // namespace ot::runtime
