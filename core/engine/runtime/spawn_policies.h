// Spawn policies: entities a machine creates every turn on its own, apart from what entities
// do. min_active keeps a minimum of non-passive entities; probability makes one trial per
// elapsed turn and creates `count` entities per success.
//
//   OT_RETURN_IF_ERROR(RunSpawnPolicies(run, part));   // the spawn phase, before activation
//
// Runs on the partition's own task, drawing from the partition's random stream.
#pragma once

#include <cstdint>

#include "base/errors/status.h"
#include "base/random/pcg.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::runtime {

// Creates, for each policy of the partition in order, the entities it asks for this turn,
// pending (the activation phase that follows makes them active). A creation error ends the
// phase as "spawn policy for <machine> (turn <t>): <error>"; entities made before it stay.
Status RunSpawnPolicies(Experiment& run, PartitionRuntime& part);

// Draws `gap` uniform reals from `rng` and counts those below p; every trial draws, also at
// p = 0. A gap below 1 stops the program: the turn clock always advances.
int64_t BernoulliSuccesses(random::Pcg& rng, int64_t gap, double p);

}  // namespace ot::runtime
