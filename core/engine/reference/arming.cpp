#include "core/engine/reference/arming.h"

namespace ot::reference {

int64_t WakeAfter(int64_t turn, int64_t wait) {
  if (wait == model::kNeverWake || turn > model::kNeverWake - wait) return model::kNeverWake;
  return turn + wait;
}

int64_t Wait(const model::Dwell& dwell, random::Pcg& rng) { return model::StaticOf(dwell).Sample(rng); }

void SetWake(Entity& e, Handle h, int64_t wake, const Clock& clock) {
  e.NextWake = wake;
  if (clock.Wakes != nullptr && wake != model::kNeverWake) clock.Wakes->Push({.Entity = h, .When = wake});
}

bool ArmDwell(const model::State& state, Entity& e, Handle h, int64_t turn, random::Pcg& rng, const Clock& clock) {
  if (!clock.WakeGated || !state.Dwell) return false;
  SetWake(e, h, WakeAfter(turn, Wait(*state.Dwell, rng)), clock);
  return true;
}

void FinishStepArming(const model::State& state, Entity& e, Handle h, int64_t turn, random::Pcg& rng,
                      const Clock& clock, bool selfArmed) {
  if (e.Passive) return;
  const bool armed = selfArmed || ArmDwell(state, e, h, turn, rng, clock);
  if (!armed && clock.Wakes != nullptr) SetWake(e, h, turn + 1, clock);
}

}  // namespace ot::reference
