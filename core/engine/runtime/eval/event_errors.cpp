/*
 * Turns the data held by each error payload into one readable sentence. The structs are filled in
 * elsewhere and only read here, so Error() changes nothing and can be called repeatedly. Most
 * messages just format the stored fields; the wrong-state error first joins a list and the
 * conditions error first counts its failures.
 */
#include "core/engine/runtime/eval/event_errors.h"

#include "base/printfmt/printfmt.h"

namespace ot::eval {

std::string EventNotFoundError::Error() const {
  return printfmt::Sprintf("event %q does not exist on state machine %q", EventName, MachineName);
}

std::string EventWrongStateError::Error() const {
  std::string states;
  // The separator goes before each name but the first, so idle and done print as [idle, done] and
  // an empty list prints as [].
  for (size_t i = 0; i < AvailableInStates.size(); ++i) {
    if (i > 0) states += ", ";
    states += AvailableInStates[i];
  }
  return printfmt::Sprintf("event %q is not available in state %q; available in states: [%s]", EventName, CurrentState,
                        states);
}

std::string EventConditionsError::Error() const {
  // Met conditions are in Results too, so its size would be too high: three results with one
  // passed give 2.
  int64_t unmet = 0;
  for (const ConditionResult& r : Results) unmet += r.Passed ? 0 : 1;
  return printfmt::Sprintf("event %q blocked by %d unmet condition(s)", EventName, unmet);
}

std::string TargetNotSteppableError::Error() const {
  return printfmt::Sprintf("machine type %q is non-steppable (passive); its instances never take a turn", MachineName);
}

std::string TargetPassivatedError::Error() const {
  return printfmt::Sprintf("target instance of %q has passivated (retired); it can no longer be stepped", MachineName);
}

std::string TargetWakeDeferredError::Error() const {
  return printfmt::Sprintf("target instance of %q is wake-deferred until turn %d (now turn %d); it cannot be stepped yet",
                        MachineName, WakeTime, Turn);
}

std::string TargetAlreadyActedError::Error() const {
  return printfmt::Sprintf("target instance of %q has already acted this turn; one move per turn already used",
                        MachineName);
}

std::string TargetUnpartitionedError::Error() const {
  return printfmt::Sprintf(
      "machine type %q belongs to no partition; the engine has no world in which to step its instances", MachineName);
}

}  // namespace ot::eval
