// One row of the event log and one of the decision log, before they are written, and the words
// their text columns take.
//
//   EventLogEntry e{.Turn = 4, .EntityType = "Cow", .InstanceID = "Cow-00000001",
//                   .ActionType = std::string(kMessageSent), .MessageName = "moo",
//                   .Fields = {{"depth", int64_t{0}}}};
//   DecisionLogEntry d{.Turn = 4, .EntityType = "Cow", .InstanceID = "Cow-00000001",
//                      .State = "grazing", .Age = 3, .Outcome = "stay_no_event"};
//
// Plain values, copied freely; an empty text or list, or an absent optional, is written as null
// where its column allows null (see the writers).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonjson/json.h"

namespace ot::telemetry {

struct EventLogEntry {
  int64_t Partition = 0;
  int64_t Turn = 0;
  uint64_t Seq = 0;
  std::string Timestamp{};  // RFC 3339, filled when rows are read back; the writer ignores it
  std::string EntityType{};
  std::string InstanceID{};
  std::string ActionType{};
  std::string Operator{};
  std::string EventName{};
  std::string MessageName{};
  std::string FromState{};
  std::string ToState{};
  canonjson::Value::Object Fields{};                     // entry-specific values; keys sorted
  std::map<std::string, std::string> ReferenceIDs{};  // slot name -> display id; byte order
  std::string TargetEntityType{};
  std::string TargetInstanceID{};
};

struct ConditionEvalResult {
  std::string EventName{};
  bool Passed = false;
  std::string FailedField{};  // the field read by the first failed condition; empty when none

  bool operator==(const ConditionEvalResult&) const = default;
};

struct DecisionLogEntry {
  int64_t Partition = 0;  // set by the writer
  int64_t Turn = 0;
  std::string EntityType{};
  std::string InstanceID{};
  std::string State{};
  std::optional<int64_t> Age{};
  std::optional<int64_t> AgeKey{};
  std::vector<double> OriginalProbabilityRow{};
  std::vector<bool> ConditionMask{};
  std::vector<ConditionEvalResult> ConditionResults{};
  std::vector<double> ProbabilityRow{};
  std::optional<double> RNGRoll{};
  std::optional<int32_t> SelectedColumn{};
  std::string SelectedEvent{};
  std::optional<bool> ConditionsPassed{};
  std::optional<bool> FallbackToStay{};
  std::string Outcome{};
  std::string MessageName{};
  std::string SelectorKind{};
};

// Event-log action types besides the ten action names of model::ActionType.
inline constexpr std::string_view kEntityCreated = "entity_created";
inline constexpr std::string_view kMessageSent = "message_sent";
inline constexpr std::string_view kMessageDelivered = "message_delivered";
inline constexpr std::string_view kMessageDropped = "message_dropped";
inline constexpr std::string_view kSpawnDropped = "spawn_dropped";
inline constexpr std::string_view kHandlerSelected = "handler_selected";
inline constexpr std::string_view kCascadeDepthExceeded = "cascade_depth_exceeded";
inline constexpr std::string_view kCascadeLoop = "cascade_loop";

// Decision-log outcomes of message delivery; an entity step writes the names of
// model::OutcomeKind ("stay", "stay_all_filtered", "stay_no_event", "event_fired").
inline constexpr std::string_view kHandlerDropped = "handler_dropped";
// (kHandlerSelected, above, is also the outcome of a chosen handler.)

// Why a message was dropped at its recipient, or at its sender (where the outcome word of a
// failed payload evaluation is a reason too); a failed spawn's reason is "creation failed: "
// followed by the error's text.
inline constexpr std::array<std::string_view, 4> kRecipientDropReasons = {"all_conditions_failed", "selector_none",
                                                                          "no_handler", "nil_target_state"};
inline constexpr std::array<std::string_view, 2> kSenderDropReasons = {"unset_reference", "invalid_target"};

}  // namespace ot::telemetry
