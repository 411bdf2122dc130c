/*
 * Tests how sender reads are linked and how keys meant for handlers are refused in events. Senders
 * builds a shared scene of four machines as YAML, from the actions of the handler under test and
 * the fields of one sender. Tests compile it, then compare the findings or the index tables left
 * in the handler's first action. Expected tables follow the machine order A, B, C, D, so
 * reordering the machines in the text changes the results. Tests that need another shape bring
 * their own document.
 */
#include "core/engine/compile/load/message_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/link_test_util.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

using testing::Finding;
using testing::FindingsOf;

// Four machines: A (index 0) sends m from two states and from its own handler of m, B (1)
// sends nothing, C (2) sends m to every member of a collection, and D (3) handles m with
// `d_actions`. `c_fields` are C's fields.
std::string Senders(const std::string& d_actions, const std::string& c_fields = "{counters: [{name: x}]}") {
  // A has both x and pick, so by default x exists on both senders while pick is missing on C. D
  // offers a destination for each kind of case: the int n, the float f, the taxonomy colour and
  // the family stock over goods. D's slot boss holds an A, and A's slot peer holds a D.
  return R"(taxonomy:
  colour: {options: [red, blue]}
  size: {options: [small, large]}
catalog:
  goods: [{sku: apple}, {sku: pear}]
  tools: [{sku: saw}]
state_machines:
  A:
    init_state: S
    reference: [{name: peer, entity: D}]
    fields: {counters: [{name: x}], catalog: [{name: pick, func: random, source: goods}]}
    states:
      S: {events: [{name: e, actions: [{type: emit_message, target: peer, message: m}]}]}
      T: {events: [{name: e, actions: [{type: emit_message, target: peer, message: m}]}]}
    messages_accepted:
      - {message: m, handlers: [{name: echo, actions: [{type: emit_message, target: peer, message: m}]}]}
  B:
    init_state: S
    fields: {counters: [{name: x}]}
    states: {S: {}}
  C:
    init_state: S
    collections: [{name: kids, entity: D}]
    fields: )" +
         c_fields +
         R"(
    states: {S: {events: [{name: e, actions: [{type: for_each, collection: kids, message: m}]}]}}
  D:
    init_state: S
    reference: [{name: boss, entity: A}]
    fields:
      counters: [{name: n}]
      measures: [{name: f}]
      taxonomy: [{name: colour}]
      families: [{name: stock, family: goods, init: 0}]
    states: {S: {}}
    messages_accepted:
      - {message: m, handlers: [{name: h, actions: )" +
         d_actions + R"(}]}
)";
}

// Reads the first action of D's first handler, so a test has to put the action it inspects first
// in d_actions.
const model::Action& HandlerAction(const LoadResult& r) {
  return r.Config->GetStateMachine("D")->MessagesAccepted.at(0).Handlers.at(0).Actions.at(0);
}

// Looks the index up by name, so the expected tables do not depend on how a machine lays out its
// fields.
model::FieldIdx FieldOf(const LoadResult& r, const std::string& machine, const std::string& field) {
  return r.Config->GetStateMachine(machine)->FieldIndex.at(field);
}

TEST(LinkSenderReads, EachMessageIsSentByTheMachinesThatEmitIt) {
  // x is an int on A and on C, and n is an int on D, so the write links without findings.
  const LoadResult r = testing::Compile(Senders("[{type: update, field: n, value_from_sender: x}]"));
  ASSERT_EQ(FindingsOf(r), std::vector<Finding>{});
  // A is listed once though it emits m from two states and a handler; C's for_each counts.
  const auto senders = MessageSenderMachines(*r.Config);
  const model::MessageIdx m = r.Config->MessageNameIndex.at("m");
  EXPECT_EQ(senders.at(m), (std::vector<model::MachineIdx>{0, 2}));
  // B has a field x as well, but its entry is -1 because B sends nothing. D handles the message
  // without sending it, so its entry is -1 too.
  EXPECT_EQ(std::get<model::SenderRead>(HandlerAction(r).Value).Fields,
            (model::SenderFieldIdx{FieldOf(r, "A", "x"), -1, FieldOf(r, "C", "x"), -1}));
}

// Only D's actions and C's fields change from case to case, so a finding about C alone shows that
// A passed the same check.
TEST(LinkSenderReads, ChecksTheFieldOnEverySender) {
  struct Case {
    std::string name;
    std::string d_actions;
    std::string c_fields;
    std::vector<std::string> want;  // "<code> <path> | <text>", context included
  };
  // The texts start with the context that LinkSenderReads puts in front of a violation. The path
  // names only the machine.
  const std::string ctx = "machine \"D\", message \"m\", handler \"h\": ";
  const std::string at = "machine \"D\"";
  // A's pick comes from goods and so suits stock. The three bracket cases spoil pick on C in turn:
  // absent, a float, and from the catalog tools. In int_into_taxonomy x is an int on both senders,
  // so there are two findings, A's first because its index is lower. int_into_float is the one
  // case that must pass without findings.
  const Case cases[] = {
      {"field_missing_on_one_sender",
       "[{type: update, field: n, value_from_sender: x}]",
       "{counters: [{name: y}]}",
       {"F0609 " + at + " | " + ctx + "value_from_sender field \"x\" not found on sender machine \"C\""}},
      {"float_into_int",
       "[{type: update, field: n, value_from_sender: x}]",
       "{measures: [{name: x}]}",
       {"E0507 " + at + " | " + ctx +
        "value_from_sender field \"x\" (float) on sender \"C\" cannot be written to field \"n\" (int) on \"D\""}},
      {"int_into_float", "[{type: update, field: f, value_from_sender: x}]", "{counters: [{name: x}]}", {}},
      // value_from_payload would accept this write; a sender's int is no taxonomy value.
      {"int_into_taxonomy",
       "[{type: update, field: colour, value_from_sender: x}]",
       "{counters: [{name: x}]}",
       {"E0507 " + at + " | " + ctx +
            "value_from_sender field \"x\" (int) on sender \"A\" cannot be written to field \"colour\" (taxonomy "
            "\"colour\") on \"D\"",
        "E0507 " + at + " | " + ctx +
            "value_from_sender field \"x\" (int) on sender \"C\" cannot be written to field \"colour\" (taxonomy "
            "\"colour\") on \"D\""}},
      {"bracket_field_missing",
       "[{type: update, field: \"stock[sender.pick]\", value: 1}]",
       "{counters: [{name: x}]}",
       {"F0610 " + at + " | " + ctx +
        "bracket expression \"stock[sender.pick]\": sender machine \"C\" has no field "
        "\"pick\""}},
      {"bracket_field_not_int",
       "[{type: update, field: \"stock[sender.pick]\", value: 1}]",
       "{measures: [{name: pick}]}",
       {"F0611 " + at + " | " + ctx +
        "bracket expression \"stock[sender.pick]\": field \"pick\" on sender machine \"C\" is not an integer field, "
        "so it cannot index a field family"}},
      {"bracket_field_of_another_catalog",
       "[{type: update, field: \"stock[sender.pick]\", value: 1}]",
       "{catalog: [{name: pick, func: random, source: tools}]}",
       {"J1019 " + at + " | " + ctx +
        "bracket expression \"stock[sender.pick]\": source field \"pick\" is from catalog \"tools\" but family "
        "\"stock\" is from catalog \"goods\""}},
      // The slot holds an A; C sends m too.
      {"sender_of_another_machine_into_a_slot",
       "[{type: set_reference, reference: boss, source: sender}]",
       "{counters: [{name: x}]}",
       {"G0740 " + at + " | " + ctx +
        "source: sender type \"C\" does not match reference slot \"boss\" target type \"A\""}},
      // Through a path the destination is the reached machine's field.
      {"float_into_a_field_through_a_path",
       "[{type: update, field: self.boss.x, value_from_sender: x}]",
       "{measures: [{name: x}]}",
       {"E0507 " + at + " | " + ctx +
        "value_from_sender field \"x\" (float) on sender \"C\" cannot be written to field \"self.boss.x\" (int) on "
        "\"A\""}},
      // A target path ending at a slot sets the reached machine's slot (A's peer, which holds a
      // D): both senders are checked against it.
      {"sender_into_a_slot_through_a_path",
       "[{type: set_reference, field: self.boss.peer, source: sender}]",
       "{counters: [{name: x}]}",
       {"G0740 " + at + " | " + ctx +
            "source: sender type \"A\" does not match reference slot \"peer\" target type \"D\"",
        "G0740 " + at + " | " + ctx +
            "source: sender type \"C\" does not match reference slot \"peer\" target type "
            "\"D\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadResult r = testing::Compile(Senders(c.d_actions, c.c_fields));
    std::vector<std::string> got;
    for (const Finding& f : FindingsOf(r))
      got.push_back(std::get<0>(f) + " " + std::get<1>(f) + " | " + std::get<2>(f));
    // The order counts as well: findings of one read come by ascending index of the sending
    // machine.
    EXPECT_EQ(got, c.want);
  }
}

// One failed sender does not undo the others. The table is stored with A's index in entry 0, while
// C, which has y instead of x, keeps -1. B's -1 has another reason, as B sends nothing.
TEST(LinkSenderReads, AFailedSenderKeepsMinusOneAndTheOthersAreFilled) {
  const LoadResult r =
      testing::Compile(Senders("[{type: update, field: n, value_from_sender: x}]", "{counters: [{name: y}]}"));
  EXPECT_EQ(std::get<model::SenderRead>(HandlerAction(r).Value).Fields,
            (model::SenderFieldIdx{FieldOf(r, "A", "x"), -1, -1, -1}));
  // c_fields is left at its default here, which gives C no pick, so the bracket links on A and
  // fails on C.
  const LoadResult bracket = testing::Compile(Senders("[{type: update, field: \"stock[sender.pick]\", value: 1}]"));
  EXPECT_EQ(HandlerAction(bracket).Bracket->SenderSourceIdx,
            (model::SenderFieldIdx{FieldOf(bracket, "A", "pick"), -1, -1, -1}));
}

// Without a sender there is no machine to look nowhere up on, so the load reports nothing although
// the field does not exist.
TEST(LinkSenderReads, AMessageNobodySendsReadsNothing) {
  const LoadResult r = testing::Compile(R"(state_machines:
  D:
    init_state: S
    fields: {counters: [{name: n}]}
    states: {S: {}}
    messages_accepted:
      - {message: silent, handlers: [{name: h, actions: [{type: update, field: n, value_from_sender: nowhere}]}]}
)");
  EXPECT_EQ(FindingsOf(r), std::vector<Finding>{});
  const model::Action& action = r.Config->GetStateMachine("D")->MessagesAccepted.at(0).Handlers.at(0).Actions.at(0);
  // One machine, so one entry, and it is -1: the table is sized by the config even when nobody
  // sends.
  EXPECT_EQ(std::get<model::SenderRead>(action.Value).Fields, model::SenderFieldIdx{-1});
}

// Runs the check on decoded YAML without a load around it, so it does not matter that n, k and r
// are declared nowhere. The handler at the end uses value_from_payload, source: sender and target:
// sender too, and must yield no finding.
TEST(ValidateHandlerOnlyFields, RefusesHandlerKeysInEventsOnly) {
  yaml::Document doc;
  const RawMachines raw = testing::DecodeAuthored<RawMachines>(R"(
M:
  states:
    S:
      events:
        - name: e
          conditions: [{field: n, operator: is, value: 1}, {value_from_payload: k, operator: is, value: 1}]
          actions:
            - {type: update, field: n, target: sender, value_from_payload: k, value_from_sender: k, source: sender}
            - {type: emit_message, message: m, target: sender}
  messages_accepted:
    - message: m
      handlers:
        - name: h
          conditions: [{value_from_payload: k, operator: is, value: 1}]
          actions: [{type: set_reference, reference: r, source: sender}, {type: emit_message, message: m, target: sender}]
)",
                                                               doc);
  const std::string ctx = "machine \"M\", state \"S\", event \"e\": ";
  const std::string event = "machine \"M\".S.e";
  const std::string tail = " is only valid in handler actions, found in event action on machine \"M\"";
  // Conditions of an event are reported before its actions, and condition[1] counts from 0. The
  // update action breaks the rule with four keys and gets a finding for each of them. The
  // emit_message gives the sixth.
  EXPECT_EQ(testing::LinkLines(ValidateHandlerOnlyFields(raw)),
            (std::vector<std::string>{
                "D0405 " + event + ".condition[1] | " + ctx +
                    "value_from_payload condition is only valid in handler "
                    "conditions",
                "D0403 " + event + " | " + ctx + "target: sender" + tail,
                "D0403 " + event + " | " + ctx + "value_from_payload" + tail,
                "D0403 " + event + " | " + ctx + "value_from_sender" + tail,
                "D0403 " + event + " | " + ctx + "source: sender" + tail,
                "D0403 " + event + " | " + ctx + "target: sender" + tail,
            }));
}

// The same rule seen through the whole load. Exactly one finding is expected, so no other pass may
// add one of its own about the same target.
TEST(ValidateHandlerOnlyFields, AReplyToTheSenderInAnEventIsRefusedThroughTheLoad) {
  const LoadResult r = testing::Compile(R"(state_machines:
  M:
    init_state: S
    states: {S: {events: [{name: e, actions: [{type: emit_message, message: m, target: sender}]}]}}
)");
  EXPECT_EQ(FindingsOf(r),
            (std::vector<Finding>{{"D0403", "machine \"M\".S.e",
                                   "machine \"M\", state \"S\", event \"e\": target: sender is only valid in handler "
                                   "actions, found in event action on machine \"M\""}}));
}

}  // namespace
}  // namespace ot::load
