// When an entity is due again: a state's dwell sampled into its next wake, at activation and at
// the end of each step, under a regime that steps only the entities whose wake has come.
#pragma once

#include <cstdint>
#include <optional>

#include "base/random/pcg.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/state.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

// turn + wait, or never when the wait is never or the sum would pass it.
int64_t WakeAfter(int64_t turn, int64_t wait);

// The turns a static dwell waits, drawn from the partition's generator.
int64_t Wait(const model::Dwell& dwell, random::Pcg& rng);

// Arms `e` from the dwell of `state` when the run is wake-gated and the state has one; returns
// whether it armed.
bool ArmDwell(const model::State& state, Entity& e, int64_t turn, random::Pcg& rng, bool wakeGated);

// The arming at the end of a step: a passive entity is left alone; one whose actions set its own
// wake keeps it; any other is armed from the state it ends in.
void FinishStepArming(const model::State& state, Entity& e, int64_t turn, random::Pcg& rng, bool wakeGated,
                      bool selfArmed);

}  // namespace ot::reference
