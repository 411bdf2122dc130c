// A state of a machine and its events.
//
//   states:
//     Grazing:
//       description: Out in the field
//       decision: stochastic
//       events:
//         - name: tire
//           conditions: [{field: energy, operator: atMost, value: 2}]
//           actions: [{type: transition, state: Resting}]
//       probabilities: [[0.8, 0.2]]     # staying, then one column per event
//       dwell: {dist: fixed, value: 2}
//     Gone: {terminal: true}
//
// `decision` is kept as written (first_valid_wins, probabilistic_with_stay, or the short forms
// first_wins and stochastic); the machine compiler judges it and the combinations of keys. The
// strict decoder of the document reads these records, so an unknown key directly in a state
// reads "line N: field colour not found in type authoring.RawState".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/yaml/record.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/authoring/dwell.h"
#include "core/engine/model/authoring/machine_messages.h"
#include "core/engine/model/authoring/probabilities.h"

namespace ot::authoring {

struct RawEvent {
  std::string name;
  std::vector<RawCondition> conditions;
  std::vector<RawAction> actions;

  bool operator==(const RawEvent&) const = default;
};

struct RawState {
  std::string description;
  std::string decision;
  std::vector<RawEvent> events;
  RawProbabilityMatrix probabilities;  // a column for staying, then one per event
  std::vector<RawMessagesAccepted> messages_accepted;
  std::string policy_table;  // a policy table, instead of `probabilities`
  std::string policy_field;  // the taxonomy field whose value picks the policy
  bool passive_on_entry = false;
  bool terminal = false;
  yaml::Box<RawDwell> dwell;  // boxed, as most states have none

  bool operator==(const RawState&) const = default;
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawEvent> {
  using T = ot::authoring::RawEvent;
  static constexpr std::string_view kName = "authoring.RawEvent";
  static constexpr auto kFields =
      std::tuple{Field("name", &T::name), Field("conditions", &T::conditions), Field("actions", &T::actions)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawState> {
  using T = ot::authoring::RawState;
  static constexpr std::string_view kName = "authoring.RawState";
  static constexpr auto kFields = std::tuple{Field("description", &T::description),
                                             Field("decision", &T::decision),
                                             Field("events", &T::events),
                                             Field("probabilities", &T::probabilities),
                                             Field("messages_accepted", &T::messages_accepted),
                                             Field("policy_table", &T::policy_table),
                                             Field("policy_field", &T::policy_field),
                                             Field("passive_on_entry", &T::passive_on_entry),
                                             Field("terminal", &T::terminal),
                                             Field("dwell", &T::dwell)};
};
