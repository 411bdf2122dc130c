/*
 * Lists small scenario texts with the issues expected back for them: rule, path, line and message
 * arguments. The first two tests take their text from Cow(), which splices a mapping for Grazing
 * and a handler list into a fixed two-machine scenario; the third writes out a whole farm because
 * it needs states that are never reached. Expected lines count from 1 in the assembled text, so
 * adding or removing a scenario line means updating them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/validate/located_test_util.h"
#include "core/engine/compile/validate/rules.h"

namespace ot::validate {
namespace {

using testing::ExpectLocated;
using testing::Located;
using testing::Want;

// A seeded cow that starts Grazing (line 8) and can go to the terminal Barn (line 9); `grazing`
// is Grazing's flow mapping and `groups` the machine's messages_accepted (line 6). A Bell rings
// every message the cases handle, so no handler is dead.
std::string Cow(const std::string& grazing, const std::string& groups = "[]") {
  // Both arguments are spliced in as flow YAML and must stay on one line: a line break inside
  // `groups` would push Grazing off the line that kGrazingLine holds.
  return "type: ostrel_scenario\n"
         "name: cows\n"
         "state_machines:\n"
         "  Cow:\n"
         "    spawn: {seed: 1}\n"
         "    messages_accepted: " +
         groups +
         "\n"
         "    init_state: Grazing\n"
         "    states:\n"
         "      Grazing: " +
         grazing +
         "\n"
         "      Barn: {terminal: true}\n"
         "  Bell:\n"
         "    spawn: {seed: 1}\n"
         "    reference: [{name: cow, entity: Cow}]\n"
         "    init_state: Ringing\n"
         "    states:\n"
         "      Ringing:\n"
         "        events:\n"
         "          - {name: ring, actions: [{type: emit_message, target: cow, message: bell}]}\n";
}
constexpr int kCowLine = 4;
constexpr int kGrazingLine = 9;

const std::vector<std::string> kPassivation = {"S193"};

// The order of actions decides the event cases: `to_barn, passivate` expects no issue because the
// cow is already in the terminal Barn when it passivates, while `passivate, to_barn` expects one
// because it is still in Grazing, which has a way out. A transition back to Grazing does not count
// as a way out.
TEST(Passivation, OnlyWhereTheEntityCanNoLongerMove) {
  const std::string to_barn = "{type: transition, state: Barn}";
  const std::string stay = "{type: transition, state: Grazing}";
  const std::string passivate = "{type: passivate}";
  const auto event = [](const std::string& actions) {
    return "{events: [{name: rest, actions: [" + actions + "]}], probabilities: [[0.5, 0.5]]}";
  };
  // Gives a whole messages_accepted list, so the same text fits inside Grazing's mapping or as
  // Cow()'s `groups`. On the machine it belongs to no state, hence the expected path `sm=Cow` and
  // Cow's own line.
  const auto handler = [](const std::string& actions) {
    return "[{message: bell, handlers: [{name: doze, actions: [" + actions + "]}]}]";
  };
  ExpectLocated(
      {
          {"passive on entry in a state that can move",
           Cow("{passive_on_entry: true, events: [{name: go, actions: [" + to_barn +
               "]}], probabilities: [[0.5, 0.5]]}"),
           {Want(rulePassiveOnEntryNonTerminal, "sm=Cow|state=Grazing", kGrazingLine, {"Cow", "Grazing"})}},
          {"passive on entry in a state whose one transition loops back",
           Cow("{passive_on_entry: true, events: [{name: again, actions: [" + stay +
               "]}], probabilities: [[0.5, 0.5]]}"),
           {}},
          {"an event that moves to the terminal state, then passivates", Cow(event(to_barn + ", " + passivate)), {}},
          {"an event that passivates, then moves",
           Cow(event(passivate + ", " + to_barn)),
           {Want(ruleEventPassivateNonTerminal, "sm=Cow|state=Grazing|event=rest", kGrazingLine,
                 {"Cow", "Grazing", "rest", "Grazing"})}},
          {"a state-level handler passivating twice: one issue",
           Cow("{events: [{name: go, actions: [" + to_barn +
               "]}], probabilities: [[0.5, 0.5]], messages_accepted: " + handler(passivate + ", " + passivate) + "}"),
           {Want(ruleHandlerPassivateNonTerminal, "sm=Cow|state=Grazing", kGrazingLine,
                 {"Cow", "Grazing", "doze", "bell"})}},
          {"a machine-level handler that moves to the terminal state first",
           Cow(event(to_barn), handler(to_barn + ", " + passivate)),
           {}},
          {"a machine-level handler passivating with no transition, though every state may be terminal",
           Cow("{terminal: true}", handler(passivate)),
           {Want(ruleMachineHandlerPassivateNonTerminal, "sm=Cow", kCowLine, {"Cow", "doze", "bell"})}},
      },
      kPassivation);
}

// The `action=` part of a path counts from 0: idle passivates at 0 and loops at 1. The handler
// hush has no state in its path, yet its message names Barn, where its transition would stay put;
// its line is kCowLine + 2 = 6, the messages_accepted line.
TEST(Passivation, LoopBacksNameTheirSite) {
  ExpectLocated(
      {
          {"an event and a state-level handler that stay; a machine-level handler that moves to Barn stays when "
           "it fires in Barn",
           Cow("{events: [{name: idle, actions: [{type: passivate}, {type: transition, state: Grazing}]}], "
               "probabilities: [[0.5, 0.5]], messages_accepted: [{message: bell, handlers: [{name: perk, actions: "
               "[{type: transition, state: Grazing}]}]}]}",
               "[{message: moo, handlers: [{name: hush, actions: [{type: transition, state: Barn}]}]}]"),
           {Want(ruleLoopBackTransition, "sm=Cow|state=Grazing|event=idle|action=1", kGrazingLine,
                 {"Cow", "Grazing", "event \"idle\""}),
            Want(ruleLoopBackTransition, "sm=Cow|state=Grazing|message=bell|handler=perk|action=0", kGrazingLine,
                 {"Cow", "Grazing", "message \"bell\" handler \"perk\""}),
            Want(ruleLoopBackTransition, "sm=Cow|message=moo|handler=hush|action=0", kCowLine + 2,
                 {"Cow", "Barn", "message \"moo\" handler \"hush\""})}},
      },
      {"B0201"});
}

TEST(Liveness, UnreachableStatesThenTheirSpawnsThenSilentStates) {
  // The farm never reaches Ghost, whose event is the only one to create calves in Hidden; nothing
  // ever fires for the farm in Idle or the dog Asleep, and neither is passive.
  const std::string text =
      "type: ostrel_scenario\n"
      "name: farm\n"
      "state_machines:\n"
      "  Farm:\n"
      "    spawn: {seed: 1}\n"
      "    init_state: Idle\n"
      "    states:\n"
      "      Idle: {}\n"
      "      Ghost: {events: [{name: birth, actions: [{type: new_entity, entity: Calf, state: Hidden}]}], "
      "probabilities: [[0.5, 0.5]]}\n"
      "  Calf:\n"
      "    init_state: Hidden\n"
      "    states:\n"
      "      Hidden: {}\n"
      "  Dog:\n"
      "    spawn: {seed: 1}\n"
      "    init_state: Asleep\n"
      "    states:\n"
      "      Asleep: {}\n";
  ExpectLocated({{"one machine after the other, then the lists",
                  text,
                  {Want(ruleUnreachableState, "sm=Farm|state=Ghost", 9, {"Farm", "Ghost"}),
                   Want(ruleUnreachableState, "sm=Calf|state=Hidden", 13, {"Calf", "Hidden"}),
                   Want(ruleUnreachableNewEntityStates, "", 0, {"Calf.Hidden"}),
                   Want(ruleStatesNeverFire, "", 0, {"Farm.Idle, Dog.Asleep"})}}},
                {"B0200", "B0202", "B0203"});
}

}  // namespace
}  // namespace ot::validate
