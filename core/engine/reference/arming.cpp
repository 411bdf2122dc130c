#include "core/engine/reference/arming.h"

namespace ot::reference {

int64_t WakeAfter(int64_t turn, int64_t wait) {
  if (wait == model::kNeverWake || turn > model::kNeverWake - wait) return model::kNeverWake;
  return turn + wait;
}

int64_t Wait(const model::Dwell& dwell, random::Pcg& rng) { return model::StaticOf(dwell).Sample(rng); }

bool ArmDwell(const model::State& state, Entity& e, int64_t turn, random::Pcg& rng, bool wakeGated) {
  if (!wakeGated || !state.Dwell) return false;
  e.NextWake = WakeAfter(turn, Wait(*state.Dwell, rng));
  return true;
}

void FinishStepArming(const model::State& state, Entity& e, int64_t turn, random::Pcg& rng, bool wakeGated,
                      bool selfArmed) {
  if (e.Passive || selfArmed) return;
  ArmDwell(state, e, turn, rng, wakeGated);
}

}  // namespace ot::reference
