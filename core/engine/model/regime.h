// The scheduling regime: how the runtime advances entities, and the words a scenario writes.
//
//   Regime r;                      // every member at its default (tick, turn, async, random, heap)
//   String(ClockMode::kEvent);     // "event"
//   ParseWorkMode("frame");        // WorkMode::kFrame
//   ParseOrderMode("shuffled");    // nullopt
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ot::model {

// Whether every entity runs every turn or only when it is due.
enum class ClockMode : int8_t { kTick = 0, kEvent = 1 };
// What work a turn does.
enum class WorkMode : int8_t { kTurn = 0, kFrame = 1, kEvent = 2 };
// Whether updates are applied at once or together at the end of the turn.
enum class UpdateMode : int8_t { kAsync = 0, kSync = 1 };
// The order in which entities act.
enum class OrderMode : int8_t { kRandom = 0, kFixed = 1 };
// The queue of due entities under the event clock.
enum class WakeQueueKind : int8_t { kHeap = 0 };

// The zero value of every member is the default.
struct Regime {
  ClockMode Clock = ClockMode::kTick;
  WorkMode Work = WorkMode::kTurn;
  UpdateMode Update = UpdateMode::kAsync;
  OrderMode Order = OrderMode::kRandom;
  WakeQueueKind WakeQueue = WakeQueueKind::kHeap;

  bool operator==(const Regime&) const = default;
};

// The scenario's word for each value; a value outside the set prints as "ClockMode(7)" (and
// likewise for the others), except WakeQueueKind, which prints "unknown".
std::string String(ClockMode mode);
std::string String(WorkMode mode);
std::string String(UpdateMode mode);
std::string String(OrderMode mode);
std::string String(WakeQueueKind kind);

// The value a word names, matched exactly; nullopt for any other word.
std::optional<ClockMode> ParseClockMode(std::string_view word);
std::optional<WorkMode> ParseWorkMode(std::string_view word);
std::optional<UpdateMode> ParseUpdateMode(std::string_view word);
std::optional<OrderMode> ParseOrderMode(std::string_view word);
std::optional<WakeQueueKind> ParseWakeQueueKind(std::string_view word);

}  // namespace ot::model
