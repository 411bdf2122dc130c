/*
 * Pins the visiting order and the location texts of the action walkers against one hand-built
 * config of two machines. The tests render each visit as a string and compare the whole list, so a
 * missing, extra or reordered visit fails. The unfiltered walk also has the machine index in its
 * strings and is followed by a check of the collected pointers; the filtered walk runs over
 * several type lists.
 */
#include "core/engine/compile/validate/walkers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ot::validate {
namespace {

model::Action Act(model::ActionType type) { return model::Action{.Type = type}; }

model::MessagesAccepted Group(std::string message, std::string handler, model::ActionType type) {
  return model::MessagesAccepted{.Message = std::move(message),
                                 .Handlers = {model::Handler{.Name = std::move(handler), .Actions = {Act(type)}}}};
}

// Events before state-level handlers within a state, states in order, machine-level handlers
// after every state. Built by hand: the walk's order is what is under test, not a compile.
model::Config Scenario() {
  using model::ActionType;
  model::StateMachine shop{.Name = "Shop"};
  // Set before any state exists, yet its action must come last among Shop's: the walk goes by kind
  // of list, not by the order of assignment here.
  shop.MessagesAccepted = {Group("pong", "g", ActionType::kTransition)};
  model::State open{.Name = "Open"};
  // Two actions in one event get the same text, so their types tell the two visits apart and show
  // the order inside a list.
  open.Events = {model::Event{.Name = "close", .Actions = {Act(ActionType::kPassivate), Act(ActionType::kTransition)}},
                 model::Event{.Name = "nap", .Actions = {Act(ActionType::kPassivate)}}};
  open.MessagesAccepted = {Group("ping", "h", ActionType::kPassivate)};
  model::State shut{.Name = "Shut"};
  shut.Events = {model::Event{.Name = "open", .Actions = {Act(ActionType::kTransition)}}};
  // The braces copy the states, so open and shut must be complete by this line.
  shop.States = {open, shut};
  model::StateMachine till{.Name = "Till"};
  model::State idle{.Name = "Idle"};
  idle.Events = {model::Event{.Name = "ring", .Actions = {Act(ActionType::kPassivate)}}};
  till.States = {idle};
  model::Config cfg;
  cfg.StateMachines = {shop, till};
  return cfg;
}

TEST(Walkers, VisitEveryActionInOrderWithWhereItWasWritten) {
  const model::Config cfg = Scenario();
  std::vector<std::string> visits;
  forEachMachineAction(cfg, [&](const model::StateMachine& machine, model::MachineIdx index,
                                const model::Action& action, const std::string& where) {
    visits.push_back(machine.Name + "#" + std::to_string(index) + " " + std::string(model::String(action.Type)) + " " +
                     where);
  });
  const std::vector<std::string> want = {
      R"(Shop#0 passivate state "Open" event "close")", R"(Shop#0 transition state "Open" event "close")",
      R"(Shop#0 passivate state "Open" event "nap")",   R"(Shop#0 passivate state "Open" message "ping" handler "h")",
      R"(Shop#0 transition state "Shut" event "open")", R"(Shop#0 transition machine-level message "pong" handler "g")",
      R"(Till#1 passivate state "Idle" event "ring")",
  };
  EXPECT_EQ(visits, want);

  // A reference into cfg, not a copy, because the collected pointers are compared by address with
  // the elements of this machine.
  const model::StateMachine& shop = cfg.StateMachines[0];
  const std::vector<const model::Action*> collected = collectMachineActions(shop);
  // Open gives three event actions and one handler action, Shut one event action, the
  // machine-level group one: 3 + 1 + 1 + 1 = 6.
  ASSERT_EQ(collected.size(), 6u);
  EXPECT_EQ(collected[1], &shop.States[0].Events[0].Actions[1]);
  EXPECT_EQ(collected[5], &shop.MessagesAccepted[0].Handlers[0].Actions[0]);
}


TEST(Walkers, VisitOnlyTheActionsOfTheGivenTypesWithTheSameTexts) {
  using model::ActionType;
  const model::Config cfg = Scenario();
  struct Case {
    std::vector<ActionType> types;
    std::vector<std::string> want;
  };
  // The last case names a type that no action in the scenario has, so the visitor must not be
  // called at all.
  const Case cases[] = {
      {{ActionType::kTransition},
       {R"(Shop transition state "Open" event "close")", R"(Shop transition state "Shut" event "open")",
        R"(Shop transition machine-level message "pong" handler "g")"}},
      {{ActionType::kPassivate, ActionType::kTransition},
       {R"(Shop passivate state "Open" event "close")", R"(Shop transition state "Open" event "close")",
        R"(Shop passivate state "Open" event "nap")", R"(Shop passivate state "Open" message "ping" handler "h")",
        R"(Shop transition state "Shut" event "open")", R"(Shop transition machine-level message "pong" handler "g")",
        R"(Till passivate state "Idle" event "ring")"}},
      {{ActionType::kNewEntity}, {}},
  };
  for (const Case& c : cases) {
    // Labels a failure with the expected visit count, which differs per case: 3, 7 and 0.
    SCOPED_TRACE(c.want.size());
    std::vector<std::string> visits;
    const auto visit = [&](const model::StateMachine& machine, model::MachineIdx, const model::Action& action,
                           const std::string& where) {
      visits.push_back(machine.Name + " " + std::string(model::String(action.Type)) + " " + where);
    };
    forEachMachineAction(cfg, c.types, visit);
    EXPECT_EQ(visits, c.want);
  }
}

}  // namespace
}  // namespace ot::validate
