/*
 * Pins the messaging checks by code, severity, path key, line and full text of each finding. Small
 * string helpers put together a scenario text, which is then compiled, validated and compared with
 * the wanted list in order. Each test keeps only the codes it is about, so findings of other
 * checks on the same text do not count. Expected lines are worked out from the layout that
 * Scenario writes, so a change to that layout moves them.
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

// One seeded machine per entry: its name, then the text of its body (indented four blanks),
// one state Open with `events` (a flow list) and the machine's `extra` lines.
struct Machine {
  std::string name;
  std::string events = "[]";
  // Whole lines, each with its own line break, because Scenario puts the states line straight
  // after them.
  std::string extra;
};

std::string Scenario(const std::vector<Machine>& machines) {
  std::string text = "type: ostrel_scenario\nname: desk\nstate_machines:\n";
  for (const Machine& m : machines) {
    text += "  " + m.name + ":\n    spawn: {seed: 1}\n    init_state: Open\n" + m.extra +
            "    states:\n      Open: {events: " + m.events + "}\n";
  }
  return text;
}

// The line of machine `name`'s key in a text made by Scenario.
int LineOf(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n  " + name + ":\n");
  int line = 1;
  for (size_t i = 0; i <= at; ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

std::string Emit(const std::string& target, const std::string& message) {
  return "{type: emit_message, target: " + target + ", message: " + message + "}";
}
// One event named go; several actions are passed as one string joined by ", ".
std::string Event(const std::string& actions) { return "[{name: go, actions: [" + actions + "]}]"; }
// One entry of a messages_accepted list, whose heading the caller writes first. The handler is
// named after the message, so on_ask handles ask.
std::string Accepts(const std::string& message, const std::string& actions = "") {
  return "      - {message: " + message + ", handlers: [{name: on_" + message + ", actions: [" + actions + "]}]}\n";
}
const std::string kToDesk = "    reference: [{name: desk, entity: Desk}]\n";

// The desk's two identical replies would give the same text twice for Bob and for Cy, yet each is
// wanted once. Ann has a handler for reply, so she is not named, and poke fails because the desk
// accepts only ask.
TEST(Messaging, EmitsNeedAHandlerOnTheReceiver) {
  // Ann, Bob and Cy ask the desk, which replies twice; only Ann handles the reply.
  const std::vector<Machine> asking = {
      {"Desk", "[]",
       "    messages_accepted:\n" + Accepts("ask", Emit("sender", "reply") + ", " + Emit("sender", "reply"))},
      {"Ann", Event(Emit("desk", "ask")), kToDesk + "    messages_accepted:\n" + Accepts("reply")},
      {"Bob", Event(Emit("desk", "ask")), kToDesk},
      {"Cy", Event(Emit("desk", "ask") + ", " + Emit("desk", "poke")), kToDesk},
  };
  const std::string text = Scenario(asking);
  const int desk = LineOf(text, "Desk");
  const int cy = LineOf(text, "Cy");
  ExpectLocated({{"two senders lack the reply's handler, the desk lacks one for poke",
                  text,
                  // In the order of the send rows, which list replies after the emits they answer.
                  {Want(ruleEmitToReferenceNoHandler, "sm=Cy", cy, {"Cy", "poke", "desk", "Desk", "Desk"}),
                   Want(ruleEmitToSenderNoHandler, "sm=Desk", desk, {"Desk", "reply", "Bob", "Bob"}),
                   Want(ruleEmitToSenderNoHandler, "sm=Desk", desk, {"Desk", "reply", "Cy", "Cy"})}}},
                {"F0600", "F0601"});
}

// The desk lists ghost in two groups, giving two receive rows for the same machine and message,
// but duplicates are dropped by that pair. Ann's handler is a different pair and gets its own
// issue.
TEST(Messaging, HandlersNeedASender) {
  const std::vector<Machine> ghosts = {
      {"Desk", "[]",
       "    messages_accepted:\n" + Accepts("ghost") + "      - {message: ghost, handlers: [{name: again}]}\n"},
      {"Ann", "[]", "    messages_accepted:\n" + Accepts("ghost")},
  };
  const std::string text = Scenario(ghosts);
  ExpectLocated({{"one issue per machine however many groups accept it",
                  text,
                  {Want(ruleDeadHandler, "sm=Desk", LineOf(text, "Desk"), {"Desk", "ghost"}),
                   Want(ruleDeadHandler, "sm=Ann", LineOf(text, "Ann"), {"Ann", "ghost"})}}},
                {"F0602"});
}

// Issues are dropped as duplicates by using machine and slot, so Ann's two emits through desk give
// one.
TEST(Messaging, ReferencesUsedButNeverWritten) {
  const std::string desk = "    messages_accepted:\n" + Accepts("ask");
  const auto ann = [](const std::string& events) { return Machine{"Ann", events, kToDesk}; };
  const std::string unwritten =
      Scenario({{"Desk", "[]", desk}, ann(Event(Emit("desk", "ask") + ", " + Emit("desk", "ask")))});
  // Ann writes the slot only when handling a message that nothing sends.
  const std::string never_fires =
      Scenario({{"Desk", "[]", desk},
                {"Ann", Event(Emit("desk", "ask")),
                 kToDesk + "    messages_accepted:\n" +
                     Accepts("never", "{type: set_reference, reference: desk, entity: Desk}")}});
  // The write comes after the emit in the same action list and still counts: the check asks
  // whether the slot is written at all, not in which order.
  const std::string written = Scenario({{"Desk", "[]", desk},
                                        ann("[{name: go, actions: [" + Emit("desk", "ask") +
                                            ", {type: set_reference, reference: desk, entity: Desk}]}]")});
  // The slot reads as plain "desk" because Ann owns it; a slot of another machine would be shown
  // with its owner's name in front.
  const std::vector<printfmt::Arg> args = {"Ann", "desk", "emit target for message \"ask\""};
  ExpectLocated({{"emitted through twice, never written: one issue",
                  unwritten,
                  {Want(ruleReferenceNeverWritten, "sm=Ann", LineOf(unwritten, "Ann"), args)}},
                 {"written only by a set_reference that can never fire",
                  never_fires,
                  {Want(ruleReferenceNeverWritten, "sm=Ann", LineOf(never_fires, "Ann"), args)}},
                 {"written by a set_reference that fires", written, {}}},
                {"F0608"});
}

// Positions in a list count from 0. In the first text ping, pong, ping makes entry 2 repeat entry
// 0.
TEST(Messaging, AMessageAcceptedTwiceInOneList) {
  const std::string text = Scenario({{"Desk", "[]",
                                      "    messages_accepted:\n" + Accepts("ping") + Accepts("pong") +
                                          "      - {message: ping, handlers: [{name: late}]}\n"}});
  // Desk's state Open (six lines below Desk) accepts hi, ping and ping again.
  std::string in_state = Scenario({{"Desk", "[]", "    messages_accepted:\n" + Accepts("ping")}});
  in_state.replace(in_state.find("Open: {events: []}"), 19,
                   "Open: {events: [], messages_accepted: [{message: hi, handlers: [{name: a}]}, {message: ping, "
                   "handlers: [{name: b}]}, {message: ping, handlers: [{name: c}]}]}");
  // In the state's list hi, ping, ping makes entry 2 repeat entry 1. The machine-level ping at
  // position 0 is kept under a separate key; if the two were mixed, the last argument would be 0.
  ExpectLocated(
      {{"the later entry names the first",
        text,
        {Want(ruleMessageAcceptedTwice, "sm=Desk|message=ping", LineOf(text, "Desk") + 6,  // the repeated entry
              {"machine \"Desk\"", 2, "ping", 0})}},
       {"in a state's list, which a machine-level entry does not count for",
        in_state,
        {Want(ruleMessageAcceptedTwice, "sm=Desk|state=Open|message=ping", LineOf(in_state, "Desk") + 6,
              {"machine \"Desk\", state \"Open\"", 2, "ping", 1})}}},
      {"F0622"});
}

TEST(Messaging, ForEachMessagesMustBeAcceptedByTheChild) {
  const auto shop = [](const std::string& for_each) {
    return Scenario({{"Shop", Event("{type: for_each, collection: staff" + for_each + "}"),
                      "    collections: [{name: staff, entity: Clerk}]\n"},
                     {"Clerk", "[]", ""}});
  };
  // The clerk accepts "hi" only in its state Open.
  const auto with_state_group = [](std::string text) {
    // Shop's events list is not empty, so the first match is the clerk's Open state. Giving Shop
    // an empty list would put the group on the wrong machine.
    text.replace(text.find("Open: {events: []}"), 19,
                 "Open: {events: [], messages_accepted: [{message: hi, handlers: [{name: wave}]}]}");
    return text;
  };
  const std::string context = "machine \"Shop\", state \"Open\", event \"go\"";
  ExpectLocated(
      {{"accepted in a state of the child", with_state_group(shop(", message: hi")), {}},
       {"not accepted",
        shop(", message: bye"),
        {Want(ruleForEachMessageNotAccepted, "sm=Shop|state=Open|event=go", 9, {context, "bye", "Clerk", "staff"})}}},
      {"F0612"});

  // The loader refuses a for_each without a message; a config handed to validation may still
  // hold one, and it is named with an empty message.
  std::string loader_errors;
  // Index -1 lies outside the message names, so the lookup gives null and the finding shows an
  // empty name. The indices reach Shop's only action, which relies on Shop being the first
  // machine.
  const auto unresolved = [](model::Config& cfg) {
    cfg.StateMachines[0].States[0].Events[0].Actions[0].MessageIdx = -1;
  };
  EXPECT_EQ(testing::Only(testing::ValidatedAfter(shop(", message: hi"), unresolved, loader_errors), {"F0612"}),
            std::vector<Located>{Want(ruleForEachMessageNotAccepted, "sm=Shop|state=Open|event=go", 9,
                                      {context, "", "Clerk", "staff"})});
  EXPECT_EQ(loader_errors, "");
}

}  // namespace
}  // namespace ot::validate
