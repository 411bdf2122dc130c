// States of a machine, their events, and the message groups and handlers of states and
// machines.
//
//   State idle{.Name = "Idle", .Index = 0, .EventSelectorKind = SelectorKind::kProbabilisticWithStay};
//   idle.Events.push_back(Event{.Name = "open", .Actions = {Action{.Type = ActionType::kTransition, .StateIdx = 1}}});
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/model/age_matrix.h"
#include "core/engine/model/boxed.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/index.h"
#include "core/engine/model/policy.h"
#include "core/engine/model/selector.h"

namespace ot::model {

// Fires only when all its conditions hold; its actions run in list order.
struct Event {
  std::string Name{};
  std::vector<Condition> Conditions{};
  std::vector<Action> Actions{};
};

struct Handler {
  std::string Name{};
  std::vector<Condition> Conditions{};
  std::vector<Action> Actions{};
  model::MessageIdx MessageIdx = 0;
  bool Synthetic = false;  // holds an action the compiler made from an update_reference shorthand
};

// The handlers of one message at one state, or machine-wide.
struct MessagesAccepted {
  std::string Message{};
  model::MessageIdx MessageIdx = 0;
  model::SelectorKind SelectorKind{};
  std::vector<Handler> Handlers{};
  AgeMatrix Probabilities{};  // columns weight the handlers, as SelectorKind says
  bool Synthetic = false;     // one handler, made by the compiler from an update_reference shorthand
};

struct State {
  std::string Name{};
  StateIdx Index = 0;  // its own index
  std::string Description{};
  SelectorKind EventSelectorKind{};
  std::string DecisionAuthored{};  // the selector word as written; empty when defaulted
  std::vector<Event> Events{};
  // Read as EventSelectorKind says; with kProbabilisticWithStay column 0 is the stay column
  // and column k, from 1, the k-th event.
  AgeMatrix Probabilities{};
  std::vector<model::MessagesAccepted> MessagesAccepted{};
  std::optional<PolicyBinding> Policy{};  // rows come from a policy table instead
  bool PassiveOnEntry = false;
  bool Terminal = false;
  Boxed<model::Dwell> Dwell{};  // boxed: most states declare none
  bool DwellDefaulted = false;  // made passive on entry by the loader for want of a way out
  std::vector<FieldIdx> EnterTimestampFields{};
};

}  // namespace ot::model
