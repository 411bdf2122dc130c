/*
 * Translates the regime enums to scenario words and back, with one String overload and one parser
 * for each enum. The two directions are separate lists of literals, so a new enumerator needs its
 * word in both; added to String alone, it would print but not parse back. The functions keep no
 * state and do not call each other, apart from the shared helper for values outside a set.
 */
#include "core/engine/model/regime.h"

#include "base/printfmt/printfmt.h"

namespace ot::model {
namespace {

// Takes int8_t, the underlying type of the enums, and widens it to int for %d, so the sign
// survives: -1 with "WorkMode" gives "WorkMode(-1)".
std::string outside(std::string_view set, int8_t value) {
  return printfmt::Sprintf("%s(%d)", set, static_cast<int>(value));
}

}  // namespace

std::string String(ClockMode mode) {
  switch (mode) {
    case ClockMode::kTick:
      return "tick";
    case ClockMode::kEvent:
      return "event";
  }
  return outside("ClockMode", static_cast<int8_t>(mode));
}

std::string String(WorkMode mode) {
  switch (mode) {
    case WorkMode::kTurn:
      return "turn";
    case WorkMode::kFrame:
      return "frame";
    case WorkMode::kEvent:
      return "event";
  }
  return outside("WorkMode", static_cast<int8_t>(mode));
}

std::string String(UpdateMode mode) {
  switch (mode) {
    case UpdateMode::kAsync:
      return "async";
    case UpdateMode::kSync:
      return "sync";
  }
  return outside("UpdateMode", static_cast<int8_t>(mode));
}

std::string String(OrderMode mode) {
  switch (mode) {
    case OrderMode::kRandom:
      return "random";
    case OrderMode::kFixed:
      return "fixed";
  }
  return outside("OrderMode", static_cast<int8_t>(mode));
}

std::string String(WakeQueueKind kind) {
  switch (kind) {
    case WakeQueueKind::kHeap:
      return "heap";
  }
  return "unknown";
}

std::optional<ClockMode> ParseClockMode(std::string_view word) {
  if (word == "tick") return ClockMode::kTick;
  if (word == "event") return ClockMode::kEvent;
  return std::nullopt;
}

std::optional<WorkMode> ParseWorkMode(std::string_view word) {
  if (word == "turn") return WorkMode::kTurn;
  if (word == "frame") return WorkMode::kFrame;
  // "event" is a ClockMode word as well; the parser that the caller picks decides which enum it
  // becomes.
  if (word == "event") return WorkMode::kEvent;
  return std::nullopt;
}

std::optional<UpdateMode> ParseUpdateMode(std::string_view word) {
  if (word == "async") return UpdateMode::kAsync;
  if (word == "sync") return UpdateMode::kSync;
  return std::nullopt;
}

std::optional<OrderMode> ParseOrderMode(std::string_view word) {
  if (word == "random") return OrderMode::kRandom;
  if (word == "fixed") return OrderMode::kFixed;
  return std::nullopt;
}

std::optional<WakeQueueKind> ParseWakeQueueKind(std::string_view word) {
  if (word == "heap") return WakeQueueKind::kHeap;
  return std::nullopt;
}

}  // namespace ot::model
