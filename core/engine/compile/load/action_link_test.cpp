/*
 * Checks the linking of action names by running small YAML action lists against two machines and
 * comparing both the reported problems and the positions written. The fixture converts the
 * machines and links their references, then Link decodes a list, calls LinkActionSlice as Shop
 * would and turns the errors into text lines. At builds the expected lines in the same form, so
 * its context strings must agree with those in Link. One table test covers the action types, and a
 * second test covers lists of unequal length.
 */
#include "core/engine/compile/load/action_link.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/engine/compile/load/link_test_util.h"
#include "core/engine/compile/load/reference.h"
#include "core/engine/model/authoring/action.h"

namespace ot::load {
namespace {

using testing::ConvertMachines;
using testing::LinkLines;

// Shop acts; Person is created and scanned. Shop declares its fields in another order than
// Person, so a match field's position tells which machine it was taken from. Ghost is no
// machine: the slot and the collection over it stay unresolved.
constexpr const char* kShop = R"(
Shop:
  init_state: Open
  reference: [{name: owner, entity: Person}, {name: mystery, entity: Ghost}]
  collections: [{name: staff, entity: Person}, {name: ghosts, entity: Ghost}]
  fields:
    counters: [{name: email}, {name: zone}]
  states: {Open: {}, Closed: {}}
Person:
  init_state: Idle
  reference: [{name: employer, entity: Shop}, {name: friend, entity: Person}]
  fields:
    counters: [{name: zone}]
  states: {Idle: {}, Busy: {}}
)";

// The machines are built anew for each test, and the cases of one test share them. That works
// because linking takes the machines as const and writes only to the action list it is given.
class LinkActionSliceTest : public ::testing::Test {
 protected:
  // The order matters: conversion builds the machines, and LinkReferences then resolves the slots
  // and collections that LinkActionSlice reads. The assertion guards the lines that follow, which
  // dereference m_; when it fails, googletest does not run the test body.
  void SetUp() override {
    m_ = ConvertMachines(kShop);
    ASSERT_NE(m_, nullptr);
    (void)LinkReferences(m_->raw, m_->cfg);  // the Ghost slot and collection stay unresolved
  }

  const model::Config& cfg() const { return m_->cfg; }
  // Dereferences the lookup without a check, so the name must be that of a declared machine;
  // "Ghost" would not do.
  const model::StateMachine& Machine(std::string_view name) const { return *cfg().GetStateMachine(name); }
  // `at` throws on an unknown name, so a misspelt name in a test fails loudly and does not add an
  // entry or yield a default position.
  int64_t MachineIdx(std::string_view name) const { return cfg().StateMachineIndex.at(std::string(name)); }
  int64_t StateOf(std::string_view machine, std::string_view state) const {
    return Machine(machine).StateIndex.at(std::string(state));
  }
  // Expected positions are looked up by name, so the tests hold no fixed field numbers. Shop and
  // Person give different positions for zone, which the scan case depends on.
  int64_t FieldOf(std::string_view machine, std::string_view field) const {
    return Machine(machine).FieldIndex.at(std::string(field));
  }

  // Links the authored actions of `yaml` (a list) against as many fresh compiled actions, as
  // the action conversion leaves them, on Shop's Open.go event.
  std::vector<std::string> Link(std::string_view yaml, std::vector<model::Action>& actions, bool handler = false) {
    std::vector<authoring::RawAction> raw = testing::DecodeAuthored<std::vector<authoring::RawAction>>(yaml, doc_);
    // An empty vector is sized to match the authored list. One that already has elements keeps its
    // length, which lets a test make the two lists unequal.
    if (actions.empty()) actions.resize(raw.size());
    // Follows the contract of LinkActionSlice: a handler's problems are placed at the acting
    // machine, an event's at the event itself.
    const provenance::ConfigPath at = handler ? provenance::ConfigPath::Machine("Shop")
                                              : provenance::ConfigPath::Machine("Shop").State("Open").Event("go");
    // Must match the prefixes that At writes, apart from the ": " that the wrapping adds.
    const std::string context = handler ? "machine \"Shop\", message \"ping\", handler \"h\""
                                        : "machine \"Shop\", state \"Open\", event \"go\"";
    return LinkLines(LinkActionSlice(actions, raw, Machine("Shop"), cfg(), handler, at, context));
  }

  std::unique_ptr<testing::Machines> m_;
  yaml::Document doc_;
};

// Ends in ": " because it is compared with text in which the context has already been joined to
// the violation.
constexpr const char* kEventCtx = "machine \"Shop\", state \"Open\", event \"go\": ";
constexpr const char* kEventAt = "machine \"Shop\".Open.go";

// Puts one expected line together as code, path, a bar, context and text. At("G0701", kEventAt,
// "x") gives `G0701 machine "Shop".Open.go | machine "Shop", state "Open", event "go": x`.
// `handler` changes the context alone, so the caller has to pass the matching path.
std::string At(std::string_view code, std::string_view path, std::string_view text, bool handler = false) {
  return std::string(code) + " " + std::string(path) + " | " +
         (handler ? std::string("machine \"Shop\", message \"ping\", handler \"h\": ") : std::string(kEventCtx)) +
         std::string(text);
}

// Each case links a single action and compares the complete list of lines, so an extra problem
// fails it just as a missing one does, and so does a change in their order.
TEST_F(LinkActionSliceTest, NamesResolveToPositionsOrAreReportedWithTheirContext) {
  // `check` may be null when the lines alone settle the case. `handler` comes last with a default,
  // so that event cases can leave it out.
  struct Case {
    std::string name;
    std::string yaml;
    std::vector<std::string> want;
    std::function<void(const model::Action&)> check;
    bool handler = false;
  };
  // The path of problems that are placed at the machine even in an event action: those of the
  // references block and of the collections. The context in front of the text still names the
  // event.
  const std::string shop = "machine \"Shop\"";
  const Case cases[] = {
      {"transition",
       "[{type: transition, state: Closed}]",
       {},
       [&](const model::Action& a) { EXPECT_EQ(a.StateIdx, StateOf("Shop", "Closed")); }},
      {"transition_unknown_state",
       "[{type: transition, state: Done}]",
       {At("G0701", kEventAt, "transition references unknown state \"Done\"")},
       [](const model::Action& a) { EXPECT_EQ(a.StateIdx, -1); }},
      {"transition_in_handler",
       "[{type: transition, state: Done}]",
       {At("G0701", shop, "transition references unknown state \"Done\"", true)},
       nullptr,
       true},
      {"transition_without_state",
       "[{type: transition}]",
       {At("G0722", kEventAt, "transition on machine \"Shop\" requires a state")},
       nullptr},
      {"new_entity_unknown_entity_state_not_looked_up",
       "[{type: new_entity, entity: Truck, state: Parked}]",
       {At("G0702", kEventAt, "new_entity references unknown entity type \"Truck\"")},
       [](const model::Action& a) {
         // Truck is no machine, so Parked has nowhere to be looked up: there is one finding, not
         // two, and both positions stay at -1.
         EXPECT_EQ(a.EntityIdx, -1);
         EXPECT_EQ(a.StateIdx, -1);
       }},
      {"new_entity_unknown_state",
       "[{type: new_entity, entity: Person, state: Parked}]",
       {At("G0703", kEventAt, "new_entity references unknown state \"Parked\" on machine \"Person\"")},
       [&](const model::Action& a) { EXPECT_EQ(a.EntityIdx, MachineIdx("Person")); }},
      {"new_entity_with_references",
       "[{type: new_entity, entity: Person, state: Busy, references: {employer: self, "
       "friend: {entity: Person, match_field: zone, match_state: Busy}}}]",
       {},
       [&](const model::Action& a) {
         // References is keyed by the slots of the created machine. Person declares employer and
         // then friend, so `employer: self` lands under 0 and the scan for friend under 1.
         EXPECT_EQ(a.EntityIdx, MachineIdx("Person"));
         EXPECT_EQ(a.StateIdx, StateOf("Person", "Busy"));
         ASSERT_EQ(a.References.size(), 2u);
         EXPECT_TRUE(std::holds_alternative<model::Self>(a.References.at(0)));
         const auto* scan = std::get_if<model::PopulationScan>(&a.References.at(1));
         ASSERT_NE(scan, nullptr);
         EXPECT_EQ(scan->Entity, MachineIdx("Person"));
         // The acting machine's position of zone, not the scanned machine's.
         EXPECT_EQ(scan->MatchField, FieldOf("Shop", "zone"));
         // Guards the check above: if both machines held zone at the same position, a scan that
         // took it from the wrong one would pass unnoticed.
         EXPECT_NE(scan->MatchField, FieldOf("Person", "zone"));
         EXPECT_EQ(scan->MatchState, StateOf("Person", "Busy"));
       }},
      {"references_sources",
       "[{type: new_entity, entity: Person, references: {employer: {bound: a, source: nope}, friend: owner}}]",
       {},
       [](const model::Action& a) {
         // The keys 0 and 1 are slots of Person, while the Slot inside OwnSlot is one of Shop: the
         // shorthand `owner` names the acting machine's first slot. The unknown source "nope"
         // causes no finding because it is not used.
         ASSERT_EQ(a.References.size(), 2u);
         EXPECT_EQ(std::get<model::Bound>(a.References.at(0)).Name, "a");  // bound wins over source
         EXPECT_EQ(std::get<model::OwnSlot>(a.References.at(1)).Slot, 0);
       }},
      {"references_sender_in_an_event",
       "[{type: new_entity, entity: Person, references: {employer: sender}}]",
       {At("D0403", shop,
           "references[employer]: source \"sender\" is only valid in handler actions, found in event action on "
           "machine \"Shop\"")},
       [](const model::Action& a) { EXPECT_TRUE(a.References.empty()); }},
      {"references_sender_in_a_handler",
       "[{type: new_entity, entity: Person, references: {employer: sender}}]",
       {},
       [](const model::Action& a) { EXPECT_TRUE(std::holds_alternative<model::Sender>(a.References.at(0))); },
       true},
      {"references_faults",
       "[{type: new_entity, entity: Person, references: {employer: {}, friend: {entity: Ghost}, nobody: self}}]",
       {At("G0737", shop, "references[employer]: must specify source, entity, bound, or a string shorthand"),
        At("G0702", shop, "references[friend] references unknown entity type \"Ghost\""),
        At("G0704", shop, "references references unknown reference slot \"nobody\" on machine \"Person\"")},
       [](const model::Action& a) { EXPECT_TRUE(a.References.empty()); }},
      {"references_scan_faults",
       "[{type: new_entity, entity: Person, references: {employer: nope, "
       "friend: {entity: Person, match_field: email, match_state: Missing}}}]",
       {At("G0704", shop,
           "references[employer]: source references unknown reference slot \"nope\" on machine \"Shop\""),
        At("G0705", shop, "references[friend] match_field \"email\" not found on machine \"Person\""),
        At("G0703", shop, "references[friend] match_state references unknown state \"Missing\" on machine \"Person\"")},
       nullptr},
      {"references_on_an_unknown_entity",
       "[{type: new_entity, entity: Truck, references: {a: self, b: self}}]",
       {At("G0702", kEventAt, "new_entity references unknown entity type \"Truck\""),
        At("G0735", shop, "references block on new_entity with unknown entity type")},
       nullptr},
      {"emit_message_without_message",
       "[{type: emit_message, target: owner}]",
       {At("G0722", kEventAt, "emit_message on machine \"Shop\" requires a message")},
       nullptr},
      {"set_reference_scan",
       "[{type: set_reference, reference: owner, entity: Person, match_field: email}]",
       {At("G0705", kEventAt, "set_reference match_field \"email\" not found on machine \"Person\"")},
       [&](const model::Action& a) {
         // The slot and the scan are both kept although the match field is missing on Person. Shop
         // does have email, so MatchField holds its position there, and the single finding is
         // about the scanned machine.
         EXPECT_EQ(a.ReferenceIdx, 0);
         const auto* scan = std::get_if<model::PopulationScan>(&a.RefSource);
         ASSERT_NE(scan, nullptr);
         EXPECT_EQ(scan->MatchField, FieldOf("Shop", "email"));
         // No match_state was given, so it stays at -1 without a finding.
         EXPECT_EQ(scan->MatchState, -1);
       }},
      {"set_reference_every_fault_at_once",
       "[{type: set_reference, reference: nope, entity: Person, match_field: missing, match_state: Missing}]",
       {At("G0704", kEventAt, "set_reference references unknown reference slot \"nope\" on machine \"Shop\""),
        At("G0705", kEventAt, "set_reference match_field \"missing\" not found on machine \"Shop\""),
        At("G0705", kEventAt, "set_reference match_field \"missing\" not found on machine \"Person\""),
        At("G0703", kEventAt, "set_reference match_state references unknown state \"Missing\" on machine \"Person\"")},
       [](const model::Action& a) { EXPECT_EQ(a.ReferenceIdx, -1); }},
      {"set_reference_unknown_entity",
       "[{type: set_reference, reference: owner, entity: Ghost}]",
       {At("G0702", kEventAt, "set_reference references unknown entity type \"Ghost\"")},
       [](const model::Action& a) { EXPECT_TRUE(std::holds_alternative<std::monostate>(a.RefSource)); }},
      {"for_each",
       "[{type: for_each, collection: staff, message: hi}]",
       {},
       [](const model::Action& a) { EXPECT_EQ(a.CollectionIdx, 0); }},
      {"for_each_unresolved_child",
       "[{type: for_each, collection: ghosts, message: hi}]",
       {At("G0736", shop, "collection \"ghosts\" on machine \"Shop\" has unresolved child type")},
       [](const model::Action& a) { EXPECT_EQ(a.CollectionIdx, 1); }},
      {"for_each_unknown_collection",
       "[{type: for_each, collection: nope, message: hi}]",
       {At("G0709", shop, "for_each references unknown collection \"nope\" on machine \"Shop\"")},
       [](const model::Action& a) { EXPECT_EQ(a.CollectionIdx, -1); }},
      {"other_types_and_aliases_are_left_alone",
       "[{type: update_within_state, field: zone, value: 1}]",
       {},
       [](const model::Action& a) { EXPECT_EQ(a.StateIdx, -1); }},
  };
  // The vector is new for each case, so Link sizes it to the one authored action and no position
  // carries over from the case before.
  for (const Case& c : cases) {
    // Adds the case name to any failure below, which would otherwise show just the line in the
    // loop.
    SCOPED_TRACE(c.name);
    std::vector<model::Action> actions;
    // Must run before `check`, since it fills the vector that `check` reads. It is an EXPECT, so
    // the positions are still checked when the lines differ.
    EXPECT_EQ(Link(c.yaml, actions, c.handler), c.want);
    if (c.check) c.check(actions.at(0));
  }
}

// Covers both directions of unequal lengths, more compiled actions than authored ones and the
// reverse.
TEST_F(LinkActionSliceTest, PairsTheListsByPositionUpToTheShorterAndGoesOnAfterFaults) {
  // Three compiled actions meet two authored ones. The first has an unknown state and the second a
  // good one, so the second shows that linking goes on after a problem.
  std::vector<model::Action> actions(3);
  const std::vector<std::string> got =
      Link("[{type: transition, state: Done}, {type: transition, state: Closed}]", actions);
  EXPECT_EQ(got, std::vector<std::string>{At("G0701", kEventAt, "transition references unknown state \"Done\"")});
  EXPECT_EQ(actions[0].StateIdx, -1);
  EXPECT_EQ(actions[1].StateIdx, StateOf("Shop", "Closed"));
  EXPECT_EQ(actions[2].StateIdx, -1);  // no authored action: untouched

  // The reverse: one compiled action and two authored ones. The second names the unknown state
  // Done, yet the result is empty, because the pairing stops before it is reached.
  std::vector<model::Action> one(1);
  EXPECT_TRUE(Link("[{type: transition, state: Closed}, {type: transition, state: Done}]", one).empty());
  EXPECT_EQ(one[0].StateIdx, StateOf("Shop", "Closed"));
}

}  // namespace
}  // namespace ot::load
