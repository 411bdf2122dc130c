// What an entity step did, and the error of a database statement.
//
//   Fired(OutcomeKind::kEventFired);        // true
//   String(static_cast<OutcomeKind>(9));    // "OutcomeKind(9)"
//   ot::Error e = ot::Error::Typed(StatementError{"syntax error", std::nullopt});
//   e.message();                            // "duckdb: syntax error"
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/errors/error.h"

namespace ot::model {

enum class OutcomeKind : int32_t {
  kStay = 0,
  kStayAllFiltered = 1,
  kStayNoEvent = 2,
  kEventFired = 3,
  kNoState = 4,
};

// "stay", "stay_all_filtered", "stay_no_event", "event_fired", "no_state";
// "OutcomeKind(<n>)" for any other value.
std::string String(OutcomeKind kind);
// True only for kEventFired.
bool Fired(OutcomeKind kind);

// An error that lies in a database statement itself; callers recognise it with
// ot::As<StatementError> and answer with its message. Use it as an ot::Error::Typed payload;
// the cause travels inside the payload (reach it with Unwrap), not as an error cause.
struct StatementError {
  std::string Msg{};
  std::optional<ot::Error> Cause{};

  // "duckdb: " followed by Msg.
  std::string Error() const { return "duckdb: " + Msg; }
  const std::optional<ot::Error>& Unwrap() const { return Cause; }
};

}  // namespace ot::model
