/*
 * Gives step outcomes their text and tells a fired event from the rest.
 */
#include "core/engine/model/outcome.h"

#include "base/printfmt/printfmt.h"

namespace ot::model {

std::string String(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kStay:
      return "stay";
    case OutcomeKind::kStayAllFiltered:
      return "stay_all_filtered";
    case OutcomeKind::kStayNoEvent:
      return "stay_no_event";
    case OutcomeKind::kEventFired:
      return "event_fired";
    case OutcomeKind::kNoState:
      return "no_state";
  }
  // The switch has no default, so a value outside the enum, such as 9, arrives here and shows its
  // number.
  return printfmt::Sprintf("OutcomeKind(%d)", static_cast<int>(kind));
}

bool Fired(OutcomeKind kind) { return kind == OutcomeKind::kEventFired; }

}  // namespace ot::model
