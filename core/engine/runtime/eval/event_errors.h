// Why a named event, or a requested step of an entity, cannot go ahead. Each is the typed
// payload of an ot::Error (found again with ot::As<T>); ErrTargetNotFound is a sentinel.
//
//   if (const auto* e = ot::As<EventConditionsError>(err)) show(e->Results);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/runtime/eval/conditions.h"

namespace ot::eval {

inline constexpr ot::Sentinel ErrTargetNotFound{"requested target is not in any active worklist"};

struct EventNotFoundError {
  std::string EventName{};
  std::string MachineName{};
  std::string Error() const;
};

struct EventWrongStateError {
  std::string EventName{};
  std::string CurrentState{};
  std::vector<std::string> AvailableInStates{};  // in the machine's state order
  std::vector<std::string> CurrentStateEvents{};
  std::string Error() const;
};

struct EventConditionsError {
  std::string EventName{};
  std::vector<ConditionResult> Results{};  // one per condition, met ones included
  std::string Error() const;
};

struct TargetNotSteppableError {
  std::string MachineName{};
  std::string Error() const;
};

struct TargetPassivatedError {
  std::string MachineName{};
  std::string Error() const;
};

struct TargetWakeDeferredError {
  std::string MachineName{};
  int64_t WakeTime = 0;
  int64_t Turn = 0;
  std::string Error() const;
};

struct TargetAlreadyActedError {
  std::string MachineName{};
  std::string Error() const;
};

struct TargetUnpartitionedError {
  std::string MachineName{};
  std::string Error() const;
};

}  // namespace ot::eval
