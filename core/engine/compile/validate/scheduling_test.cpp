/*
 * Checks the scheduling, frame and visibility rules by comparing the findings of small herd
 * scenarios with expected ones. Cows builds the scenario text from a scheduling mapping, a states
 * block and optional further machines, and ExpectCases hands the cases to the shared helper
 * together with the codes under test. An expectation names the rule, the config path, the line in
 * the built text and the message arguments. Because lines are counted in the built text, adding a
 * line to a builder or a states block moves the numbers after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/validate/located_test_util.h"
#include "core/engine/compile/validate/rules.h"

namespace ot::validate {
namespace {

using testing::Located;
using testing::Want;

// Handed to the helper with every case of this file; a scheduling rule with a code outside these
// entries needs one added here before its findings can be expected.
const std::vector<std::string> kSchedulingCodes = {"I09", "W23", "G0744"};

using Case = testing::LocatedCase;

void ExpectCases(const std::vector<Case>& cases) { testing::ExpectLocated(cases, kSchedulingCodes); }

// A scenario under `scheduling` whose Cow machine has the states written in `states` (indented
// for the states block) and a reference to another Cow.
std::string Cows(const std::string& scheduling, const std::string& states, const std::string& more = "") {
  return "type: ostrel_scenario\nname: herd\nscheduling: " + scheduling +
         "\nstate_machines:\n"
         "  Cow:\n"
         "    init_state: Grazing\n"
         "    reference: [{name: buddy, entity: Cow}]\n"
         "    fields:\n"
         "      measures: [{name: hunger}]\n"
         "    messages_accepted: [{message: moo, handlers: [{name: h}]}]\n"
         "    states:\n" +
         states + more;
}

TEST(Scheduling, WakeSourcesOfTheRegime) {
  // Under clock: event a state with events needs a dwell, so these act in message handlers.
  const auto handler = [](const std::string& action) {
    return "      Grazing: {messages_accepted: [{message: moo, handlers: [{name: again, actions: [" + action +
           "]}]}]}\n";
  };
  // The delay has to be above 0 for the emit to count as a wake of the clock; without it the first
  // case would also expect ruleEventClockNoWakeSources.
  const std::string delayed_emit = handler("{type: emit_message, target: buddy, message: moo, delay: 2}");
  const std::string nothing = "      Grazing: {}\n";
  // Where both rules fire, the work mode comes first, as validateScheduling checks it before the
  // clock.
  ExpectCases({
      {"a delayed emit wakes the clock but is no wake source of the work mode",
       Cows("{clock: event, work: event}", delayed_emit),
       {Want(ruleRegimeNoWakeSource, "", 0, {"event"})}},
      {"no wake source at all under clock: event and work: frame",
       Cows("{clock: event, work: frame}", nothing),
       {Want(ruleRegimeNoWakeSource, "", 0, {"frame"}), Want(ruleEventClockNoWakeSources, "", 0)}},
      {"a dwell is a wake source of both",
       Cows("{clock: event, work: event}", "      Grazing: {dwell: {dist: fixed, value: 2}}\n"),
       {}},
      {"a set_next_wake anywhere is a wake source of both",
       Cows("{clock: event, work: frame}", handler("{type: set_next_wake, value: 2}")),
       {}},
      {"the default regime with neither", Cows("{clock: tick}", nothing), {}},
  });
}

// One text covers the dwell rules of the states and, by changing just the work mode, the two rules
// of work: turn.
TEST(Scheduling, DwellsAndWakesThatDoNothing) {
  // Grazing has three wakes, and the middle one goes through self.buddy, so two findings remain.
  // Sleeping never leaves its dwell but has an event, which is one finding; Resting has the same
  // dwell without events and gives none.
  const std::string states =
      "      Grazing:\n"
      "        dwell: {dist: fixed, value: 2}\n"
      "        events:\n"
      "          - name: eat\n"
      "            actions:\n"
      "              - {type: set_next_wake, value: 2}\n"
      "              - {type: set_next_wake, field: self.buddy.hunger, value: 3}\n"
      "              - {type: set_next_wake, value: 3}\n"
      "      Sleeping:\n"
      "        dwell: forever\n"
      "        events: [{name: wake}]\n"
      "      Resting: {dwell: forever}\n";
  // The dwell here is finite and the state has no events, so being on a passive machine is the one
  // thing wrong with it.
  const std::string barn =
      "  Barn:\n"
      "    init_state: Open\n"
      "    passive: true\n"
      "    states:\n"
      "      Open: {dwell: {dist: fixed, value: 1}}\n";
  // Listed in the order CheckDwells walks: machines, then their states, then the actions of the
  // events. The two equal entries are intended, since the report names the event and not the
  // action.
  const std::vector<Located> per_state = {
      // Only the wakes of the acting entity itself, each on its own; the one through a path
      // wakes the buddy.
      Want(ruleDwellWithSetNextWake, "sm=Cow|state=Grazing|event=eat", 15, {"Cow", "Grazing", "eat"}),
      Want(ruleDwellWithSetNextWake, "sm=Cow|state=Grazing|event=eat", 15, {"Cow", "Grazing", "eat"}),
      Want(ruleDwellForeverWithEvents, "sm=Cow|state=Sleeping", 20, {"Cow", "Sleeping"}),
      Want(ruleDwellOnPassiveMachine, "sm=Barn|state=Open", 28, {"Barn", "Open"}),
  };
  // Regime findings go before those of the states, because validateScheduling visits the machines
  // last.
  std::vector<Located> under_turn = {Want(ruleSetNextWakeUnderTurn, "", 0), Want(ruleDwellUnderTurn, "", 0)};
  under_turn.insert(under_turn.end(), per_state.begin(), per_state.end());
  ExpectCases({
      {"under work: turn", Cows("{work: turn}", states, barn), under_turn},
      {"under work: event the regime is fine, the states are not", Cows("{work: event}", states, barn), per_state},
  });
}

// A frame is reported where it is written out, not where it is left to its default: the second
// condition and the transition carry none and stay silent. They still take up an index, so the
// update is action=1 and the update_reference action=2.
TEST(Scheduling, DeclaredFramesUnderAsync) {
  const std::string states =
      "      Grazing:\n"
      "        events:\n"
      "          - name: eat\n"
      "            conditions: [{field: hunger, operator: atLeast, value: 1, frame: live}, "
      "{field: hunger, operator: atMost, value: 9}]\n"
      "            actions:\n"
      "              - {type: transition, state: Grazing}\n"
      "              - {type: update, field: hunger, expr: \"hunger + 1\", frame: live}\n"
      "              - {type: update_reference, target: buddy, field: hunger, operator: add, value: 1, frame: live}\n"
      "        messages_accepted:\n"
      "          - message: moo\n"
      "            handlers: [{name: low, conditions: [{field: hunger, operator: atMost, value: 1, frame: "
      "snapshot}]}]\n";
  const std::string a_condition = "a condition";
  // The update_reference case guards the wording: the message uses the name the author wrote and
  // not that of the stored action type. Under update: sync the same text gives nothing, since
  // validateFrames returns before it looks at a list.
  ExpectCases({
      {"every declared frame, conditions before actions, state handlers by their segments",
       Cows("{update: async}", states),
       {Want(ruleFrameUnderAsync, "sm=Cow|state=Grazing|event=eat|condition=0", 15, {a_condition, "live"}),
        Want(ruleFrameUnderAsync, "sm=Cow|state=Grazing|event=eat|action=1", 18, {"the update action", "live"}),
        Want(ruleFrameUnderAsync, "sm=Cow|state=Grazing|event=eat|action=2", 19,
             {"the update_reference action", "live"}),
        Want(ruleFrameUnderAsync, "sm=Cow|state=Grazing|message=moo|handler=low|condition=0", 22,
             {a_condition, "snapshot"})}},
      {"under update: sync frames are what they say", Cows("{update: sync}", states), {}},
  });
}

// Such a handler belongs to no state, so its path goes straight from the machine to the message,
// with no state segment.
TEST(Scheduling, DeclaredFramesOfMachineLevelHandlersUnderAsync) {
  const std::string bull =
      "  Bull:\n"
      "    init_state: Resting\n"
      "    fields: {measures: [{name: hunger}]}\n"
      "    messages_accepted: [{message: moo, handlers: [{name: low, conditions: [{field: hunger, operator: atMost, "
      "value: 1, frame: live}]}]}]\n"
      "    states: {Resting: {}}\n";
  ExpectCases({
      {"a machine-level handler by its message and name",
       Cows("{update: async}", "      Grazing: {}\n", bull),
       {Want(ruleFrameUnderAsync, "sm=Bull|message=moo|handler=low|condition=0", 16, {"a condition", "live"})}},
  });
}

// Both actions create the same machine and differ in visibility alone, so the single finding at
// action=1 shows that the deferred one is passed over.
TEST(Scheduling, InstantVisibilityUnderSync) {
  const std::string states =
      "      Grazing:\n"
      "        events:\n"
      "          - name: calve\n"
      "            actions:\n"
      "              - {type: new_entity, entity: Calf, visibility: deferred}\n"
      "              - {type: new_entity, entity: Calf, visibility: instant}\n";
  // The message argument is the name of the created machine, so the entity has to resolve to a
  // declared one; validateSyncVisibility skips an index outside the list.
  const std::string calf = "  Calf: {init_state: Small, states: {Small: {}}}\n";
  ExpectCases({
      {"instant under sync",
       Cows("{update: sync}", states, calf),
       {Want(ruleInstantUnderSync, "sm=Cow|state=Grazing|event=calve|action=1", 17, {"Calf"})}},
      {"instant under async", Cows("{update: async}", states, calf), {}},
  });
}

}  // namespace
}  // namespace ot::validate
