// `messages_accepted`: the messages a machine (in any state) or one state handles, each with
// its handlers.
//
//   messages_accepted:
//     - message: alarm
//       decision: stochastic
//       handlers:
//         - name: flee
//           conditions: [{field: energy, operator: atLeast, value: 2}]
//           actions: [{type: transition, state: Fleeing}]
//         - name: freeze
//           actions: [{type: update, field: alert, operator: set, value: 1}]
//       probabilities: [[0.7, 0.3]]
//
// `decision` is kept as written (first_valid_wins, stayless_probabilistic, or the short forms
// first_wins and stochastic); the machine compiler judges it. A null handler item is kept as an
// empty handler. The strict decoder of the document reads these records.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/yaml/record.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/authoring/probabilities.h"

namespace ot::authoring {

struct RawHandler {
  std::string name;
  std::vector<RawCondition> conditions;
  std::vector<RawAction> actions;

  bool operator==(const RawHandler&) const = default;
};

struct RawMessagesAccepted {
  std::string message;
  std::string decision;
  std::vector<RawHandler> handlers;
  RawProbabilityMatrix probabilities;  // one column per handler

  bool operator==(const RawMessagesAccepted&) const = default;
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawHandler> {
  using T = ot::authoring::RawHandler;
  static constexpr std::string_view kName = "authoring.RawHandler";
  // A null handler item keeps its place, so later handlers keep their probability columns.
  static constexpr bool kNullItemsKept = true;
  static constexpr auto kFields =
      std::tuple{Field("name", &T::name), Field("conditions", &T::conditions), Field("actions", &T::actions)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawMessagesAccepted> {
  using T = ot::authoring::RawMessagesAccepted;
  static constexpr std::string_view kName = "authoring.RawMessagesAccepted";
  static constexpr auto kFields =
      std::tuple{Field("message", &T::message), Field("decision", &T::decision), Field("handlers", &T::handlers),
                 Field("probabilities", &T::probabilities)};
};
