// When an entity is due again: a state's dwell sampled into its next wake, at activation and at
// the end of each step, under a regime that steps only the entities whose wake has come.
#pragma once

#include <cstdint>
#include <optional>

#include "base/random/pcg.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/state.h"
#include "core/engine/reference/heap.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

// turn + wait, or never when the wait is never or the sum would pass it.
int64_t WakeAfter(int64_t turn, int64_t wait);

// The turns a dwell waits for `e` of machine `m`, drawn from the partition's generator. A
// computed dwell's parameters are its expressions' answers (their constants where they give
// none), held within range. `msg` is the handled message, or null.
int64_t Wait(const model::Dwell& dwell, const model::StateMachine& m, const Entity& e, int64_t turn, random::Pcg& rng,
             const Envelope* msg);

// An entity's wake as the event clock queues it.
struct WakeEntry {
  Handle Entity{};
  int64_t When = 0;
};
using WakeHeap = MinHeap<WakeEntry>;

// How the run decides who steps: `WakeGated`, only entities whose wake has come (frame or event
// work); `Wakes`, the event clock's queue of wakes (null under the tick clock).
struct Clock {
  bool WakeGated = false;
  WakeHeap* Wakes = nullptr;
};

// Sets the next wake of `e` (handle `h`); the event clock queues it unless it is never or
// already the entity's wake.
void SetWake(Entity& e, Handle h, int64_t wake, const Clock& clock);

// Arms `e` from the dwell of `state` when the run is wake-gated and the state has one; returns
// whether it armed.
bool ArmDwell(const model::StateMachine& m, const model::State& state, Entity& e, Handle h, int64_t turn,
              random::Pcg& rng, const Clock& clock);

// The arming at the end of a step or of a handler that moved the entity: a passive entity is
// left alone; one whose actions set its own wake keeps it; any other is armed from the state it
// ends in, and under the event clock one left unarmed wakes next turn.
void FinishStepArming(const model::StateMachine& m, const model::State& state, Entity& e, Handle h, int64_t turn,
                      random::Pcg& rng, const Clock& clock, bool selfArmed);

}  // namespace ot::reference
