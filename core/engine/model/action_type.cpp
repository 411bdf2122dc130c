/*
 * Maps action types to their names and back, and gives the frames each type reads by default.
 * String holds the names: MarshalText puts a range check in front of it, and ParseActionType
 * searches its results. kMove is the upper bound in both, so a type numbered above it needs those
 * bounds moved as well as a new case in each switch.
 */
#include "core/engine/model/action_type.h"

#include "base/printfmt/printfmt.h"

namespace ot::model {

std::string_view String(ActionType type) {
  switch (type) {
    case ActionType::kTransition:
      return "transition";
    case ActionType::kUpdate:
      return "update";
    case ActionType::kNewEntity:
      return "new_entity";
    case ActionType::kSetReference:
      return "set_reference";
    case ActionType::kEmitMessage:
      return "emit_message";
    case ActionType::kSetNextWake:
      return "set_next_wake";
    case ActionType::kForEach:
      return "for_each";
    case ActionType::kAggregate:
      return "aggregate";
    case ActionType::kPassivate:
      return "passivate";
    case ActionType::kMove:
      return "move";
  }
  return "";
}

Result<std::string> MarshalText(ActionType type) {
  // 0 passes this check and gives empty text, which UnmarshalText turns back into 0.
  if (static_cast<uint8_t>(type) > static_cast<uint8_t>(ActionType::kMove)) {
    return Fail(printfmt::Errorf("invalid action type %d", static_cast<int>(type)));
  }
  return std::string(String(type));
}

std::optional<ActionType> ParseActionType(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // An alias for reading only: the result prints as "update", so the authored word is not kept.
  if (text == "update_within_state") return ActionType::kUpdate;
  // Starts at 1 because 0 has no name to match.
  for (uint8_t v = 1; v <= static_cast<uint8_t>(ActionType::kMove); ++v) {
    const auto type = static_cast<ActionType>(v);
    if (String(type) == text) return type;
  }
  return std::nullopt;
}

Status UnmarshalText(std::string_view text, ActionType& out) {
  if (text.empty()) {
    out = ActionType{};
    return {};
  }
  auto type = ParseActionType(text);
  if (!type) return Fail(printfmt::Errorf("unknown action type %q", text));
  out = *type;
  return {};
}

std::pair<Reads, bool> DefaultReads(ActionType type) {
  constexpr Reads kSnapshotBoth{.Own = Frame::kSnapshot, .Other = Frame::kSnapshot};
  constexpr Reads kOwnLive{.Own = Frame::kLive, .Other = Frame::kSnapshot};
  constexpr Reads kLiveBoth{.Own = Frame::kLive, .Other = Frame::kLive};
  switch (type) {
    case ActionType::kTransition:
    case ActionType::kSetReference:
    case ActionType::kEmitMessage:
    case ActionType::kForEach:
    case ActionType::kPassivate:
      return {kSnapshotBoth, true};
    case ActionType::kUpdate:
    case ActionType::kNewEntity:
    case ActionType::kAggregate:
    case ActionType::kMove:
      return {kOwnLive, true};
    case ActionType::kSetNextWake:
      return {kLiveBoth, true};
  }
  // Reached by 0 and by values above 10. Both get the snapshot frames, but only 0 gets true.
  return {kSnapshotBoth, type == ActionType{}};
}

// Defined by exclusion, so 0 and values above 10 also give true.
bool ReadsStore(ActionType type) { return type != ActionType::kTransition && type != ActionType::kPassivate; }

}  // namespace ot::model
