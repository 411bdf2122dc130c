/*
 * Checks how authored actions become model::Action: which rule a wrong one breaks, which rule wins
 * when several are broken, and what a correct one leaves for linking. The fixture tests give
 * Convert a YAML list; it adds the machine Cow on first use, keeps the decoded list for LastRaw
 * and runs ConvertActions under the owner path Cow, Idle, tick. Two tests then edit that raw list
 * and call ConvertActions themselves, to put in update_reference markers. Config and warnings live
 * in the fixture, so they build up within a test. The last test compiles a whole document instead.
 */
#include "core/engine/compile/load/action.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/engine/compile/load/action_test_util.h"
#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/model/authoring/rewrite_marker.h"

namespace ot::load {
namespace {

using action_testing::ActionFixture;
using action_testing::Lines;

// The owner path from the fixture plus the position in the list. Findings is given one action at a
// time here, so the position is 0 in each case.
constexpr const char* kAt = "machine \"Cow\".Idle.tick.action[0]";

class ActionKeysTest : public ActionFixture {};

// Each type's key and type rules: one action per case, its single finding.
TEST_F(ActionKeysTest, EachRuleWithItsCodeTextAndPath) {
  // The path is left out of `want` because it is the same for each case; the loop checks it apart,
  // against kAt.
  struct Case {
    std::string action;
    // Converts the action as part of a handler rather than an event. It matters for set_reference
    // with both source and entity: in an event, the handler-only rule D0403 would be reported
    // before G0727.
    bool handler;
    std::string want;  // "<code> | <message>"
  };
  // Each action satisfies the checks that come before the one it is meant to break, since a single
  // finding is reported per action. For example, the emit_message with delay -1 names the valid
  // slot herd, and the for_each without a message has a collection. The texts also fix the
  // wording: update_within_state is called "update" in its messages.
  const Case cases[] = {
      {"{type: fly}", false, "A0104 | unknown action type \"fly\" on machine \"Cow\""},
      {"{state: Idle}", false, "A0104 | unknown action type \"\" on machine \"Cow\""},
      {"{type: transition, frame: Live}", false,
       "I0912 | transition action: frame: unknown value \"Live\" (valid: snapshot, live)"},
      {"{type: transition, expr: \"1\"}", false,
       "Q1711 | machine \"Cow\": transition action cannot take expr: (only update computes its value from an "
       "expression)"},
      {"{type: update, field: energy, expr: \"1\", value: 2}", false,
       "Q1712 | machine \"Cow\": update on \"energy\": give exactly one of value, value_from_payload, "
       "value_from_sender or expr"},
      {"{type: transition, dwell: forever}", false,
       "W2312 | machine \"Cow\": dwell is only valid on set_next_wake actions, not \"transition\""},
      {"{type: update_within_state, field: energy, value: 1, fields: {a: {expr: \"1\"}}}", false,
       "Q1724 | machine \"Cow\": update action cannot take fields: (only new_entity sets a created entity's "
       "fields)"},
      {"{type: transition, over: [herd]}", false,
       "Q1717 | machine \"Cow\": an aggregate needs exactly one of over: (reference slots) or collection:"},
      {"{type: update, field: energy, value_from_payload: k}", false,
       "D0403 | value_from_payload is only valid in handler actions, found in event action on machine \"Cow\""},
      {"{type: update, field: energy, value_from_sender: k}", false,
       "D0403 | value_from_sender is only valid in handler actions, found in event action on machine \"Cow\""},
      {"{type: update, field: energy}", false,
       "G0722 | update on machine \"Cow\" requires a value, value_from_payload, value_from_sender or expr"},
      {"{type: update, field: env.food, value: 1}", false,
       "G0722 | update of env.food on machine \"Cow\" requires an at: location"},
      {"{type: transition, to: \"marker(nest)\"}", false,
       "R1805 | machine \"Cow\": transition action cannot take direction:, to: and leave: (only move does)"},
      {"{type: update_within_state, field: energy, value: 1, at: \"here\"}", false,
       "R1805 | machine \"Cow\": update action cannot take at: (only an update of env.<layer> does)"},
      {"{type: update, field: env.food, at: \"here\", value: 1}", false,
       "R1806 | update of \"env.food\": needs an environment: block"},
      {"{type: update, field: \"stock[self.nope]\", value: 1}", false,
       "J1018 | bracket expression in update action: bracket expression \"stock[self.nope]\": field \"nope\" not "
       "found on machine \"Cow\""},
      {"{type: update, field: \"stock[payload.sku]\", value: 1}", false,
       "D0404 | bracket expression in update action: bracket expression \"stock[payload.sku]\": payload.* is only "
       "valid in handler actions"},
      {"{type: update, field: energy, apply: all, value: 1}", false,
       "J1015 | apply: all on non-family field \"energy\" in update action on machine \"Cow\""},
      {"{type: transition, field: nope}", false, "E0517 | unknown field \"nope\" in transition action"},
      {"{type: new_entity, visibility: later}", false,
       "G0726 | new_entity on machine \"Cow\": unknown visibility \"later\" (expected \"deferred\" or \"instant\")"},
      {"{type: set_reference, reference: herd, source: parent}", true,
       "G0728 | set_reference on machine \"Cow\": unknown source value \"parent\" (only \"sender\" is supported)"},
      {"{type: set_reference, reference: herd, source: sender}", false,
       "D0403 | source: sender is only valid in handler actions, found in event action on machine \"Cow\""},
      {"{type: set_reference, reference: herd, source: sender, entity: Calf}", true,
       "G0727 | set_reference on machine \"Cow\": source and entity are mutually exclusive"},
      {"{type: set_reference, reference: herd, value: self.owner.herd, entity: Calf}", false,
       "G0746 | set_reference on machine \"Cow\": a value path cannot be combined with source or entity"},
      {"{type: set_reference, reference: herd, value: owner}", false,
       "G0722 | set_reference on machine \"Cow\" requires a value path, source: sender or entity"},
      {"{type: emit_message, target: herd, message: m, delay: -1}", false,
       "I0904 | emit_message delay must be >= 0 on machine \"Cow\", got -1"},
      {"{type: emit_message, message: m}", false,
       "F0615 | emit_message on machine \"Cow\" has no target (specify target: sender or a reference slot name)"},
      {"{type: emit_message, target: nobody, message: m}", false,
       "G0700 | emit_message references unknown reference slot \"nobody\" on machine \"Cow\""},
      {"{type: emit_message, target: herd, payload: {a: 1}}", false,
       "F0613 | emit_message on machine \"Cow\" has a payload but no message name"},
      {"{type: for_each, message: m, payload: {a: 1}}", false,
       "G0722 | for_each on machine \"Cow\" requires a collection"},
      {"{type: for_each, collection: kids}", false, "G0722 | for_each on machine \"Cow\" requires a message"},
      {"{type: set_next_wake, dwell: forever, value: 2}", false,
       "W2311 | set_next_wake on machine \"Cow\": dwell cannot be combined with "
       "value/value_from_payload/value_from_sender"},
      {"{type: set_next_wake, dwell: {dist: fixed}}", false,
       "W2301 | machine \"Cow\", set_next_wake: dwell dist \"fixed\" requires value"},
      {"{type: set_next_wake}", false,
       "E0504 | set_next_wake value must be a positive integer on machine \"Cow\", got no value"},
      {"{type: move, direction: dir_north}", false,
       "R1807 | machine \"Cow\": move: the machine has no tracked location field to move"},
  };
  // The config is shared by the cases, so Cow is converted once, by the first. A failed ASSERT
  // leaves the whole test, not just the case; the trace then names the action that stopped it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The "- " turns the flow mapping into a YAML list of one action. Findings reads the returned
    // error alone, so warnings would not show up here.
    Lines got = Findings("- " + c.action, c.handler);
    ASSERT_EQ(got.size(), 1u);
    const std::string& line = got[0];
    // The separator ends the path; the search takes the first one, so a " | " inside the message
    // would do no harm.
    const size_t bar = line.find(" | ");
    ASSERT_NE(bar, std::string::npos) << line;
    // Codes are five characters long. In "A0104 machine "Cow".Idle.tick.action[0] | unknown ..."
    // the code is at 0 to 4, the path starts at 6 and the separator is at 39, so the path is the
    // 33 characters from 6. Dropping the path leaves "A0104 | unknown ...", the form of `want`.
    EXPECT_EQ(line.substr(0, 5) + line.substr(bar), c.want);
    EXPECT_EQ(line.substr(6, bar - 6), kAt);
  }
}

// Where one action holds several faults, the check order decides which one is reported.
TEST_F(ActionKeysTest, SeveralFaultsReportTheFirstInCheckOrder) {
  // Neighbouring cases peel faults off one by one: emit_message with a bad delay, an unknown slot
  // and a payload without a message reports I0904; without the delay it reports G0700. Likewise,
  // key checks come before field resolution (R1805 before E0517), and the field before the
  // operator (E0517 before E0518). Moving a check changes what users see first, and should show up
  // here.
  const std::pair<std::string, std::string> cases[] = {
      {"{type: fly, expr: \"1\", dwell: forever}", "A0104"},
      {"{type: transition, frame: bad, expr: \"1\"}", "I0912"},
      {"{type: transition, expr: \"1\", dwell: forever, over: [herd], to: x}", "Q1711"},
      {"{type: update, dwell: forever, fields: {a: {expr: \"1\"}}}", "W2312"},
      {"{type: update, field: nope, value_from_payload: k, to: x}", "D0403"},
      {"{type: update, field: nope, to: x, value: 1}", "R1805"},
      {"{type: update, field: nope, operator: times, value: 1}", "E0517"},
      {"{type: update, field: energy, operator: times, value: 2.5}", "E0518"},
      {"{type: emit_message, target: nobody, delay: -1, payload: {a: 1}}", "I0904"},
      {"{type: emit_message, target: nobody, payload: {a: 1}}", "G0700"},
      {"{type: set_next_wake, dwell: {dist: fixed}, value: 0}", "W2311"},
  };
  for (const auto& [action, code] : cases) {
    SCOPED_TRACE(action);
    Lines got = Findings("- " + action);
    ASSERT_EQ(got.size(), 1u);
    // The code is enough to tell which check won; the full line is printed on a mismatch.
    EXPECT_EQ(got[0].substr(0, 5), code) << got[0];
  }
}

// Conversion goes on after a failed action and joins the failures. The valid action in the middle
// adds no line but still counts, so the third is reported as action[2], its place in the authored
// list, and not as the second failure.
TEST_F(ActionKeysTest, AFailedListReportsEveryFailureInOrderAndKeepsPositions) {
  Result<std::vector<model::Action>> actions = Convert(R"(
- {type: transition, field: nope}
- {type: transition}
- {type: passivate, field: gone}
)");
  ASSERT_FALSE(actions.ok());
  EXPECT_EQ(testing::FindingLines(actions.error()),
            (Lines{"E0517 machine \"Cow\".Idle.tick.action[0] | unknown field \"nope\" in transition action",
                   "E0517 machine \"Cow\".Idle.tick.action[2] | unknown field \"gone\" in passivate action"}));
}

TEST_F(ActionKeysTest, ABrokenUpdateReferenceKeepsItsPlaceAndAuthoredKeys) {
  // Run for what it leaves behind: the machine Cow, and a decoded list with one plain transition
  // that is copied and edited below.
  ASSERT_TRUE(Convert("- {type: transition}").ok());
  // The list as the update_reference rewriting leaves it: the placeholder first.
  std::vector<authoring::RawAction> raw = LastRaw();
  authoring::AuthoredUpdateRef keys;
  keys.Target = "herd";
  keys.Field = "size";
  keys.Operator = "add";
  // An ordinary emit_message without a target is reported as F0615. That no such finding appears
  // below shows that the marker in `value` keeps this action out of the normal steps.
  authoring::RawAction broken;
  broken.type = "emit_message";
  broken.value = authoring::Marked(authoring::BrokenUpdateReference{keys});
  // Inserting at the front moves the transition to 1, and the bad action appended next lands at 2.
  raw.insert(raw.begin(), broken);
  authoring::RawAction bad;
  bad.type = "transition";
  bad.field = "nope";
  raw.push_back(bad);

  // Called directly because the list was changed after decoding; Convert would decode a new one
  // from text.
  Result<std::vector<model::Action>> actions = ConvertActions(raw, Machine("Cow"), cfg, false, Owner("Cow"), warnings);
  ASSERT_FALSE(actions.ok());
  // The failing action is the third: the placeholder counts.
  EXPECT_EQ(testing::FindingLines(actions.error()),
            Lines{"E0517 machine \"Cow\".Idle.tick.action[2] | unknown field \"nope\" in transition action"});

  // Without the bad action the list converts, so the placeholder alone does not make
  // ConvertActions fail. It still takes up an element, which keeps the later positions equal to
  // the authored ones.
  raw.pop_back();
  actions = ConvertActions(raw, Machine("Cow"), cfg, false, Owner("Cow"), warnings);
  ASSERT_TRUE(actions.ok());
  ASSERT_EQ(actions->size(), 2u);
  const model::Action& placeholder = (*actions)[0];
  EXPECT_EQ(placeholder.Type, model::ActionType{});
  // -1 means no index. A 0 would name a real entry: in TargetRefIdx it is the slot herd, the first
  // one Cow declares.
  EXPECT_EQ(placeholder.Field, -1);
  EXPECT_EQ(placeholder.MessageIdx, -1);
  EXPECT_EQ(placeholder.TargetRefIdx, -1);
  EXPECT_EQ(placeholder.CollectionIdx, -1);
  // The authored keys are what the placeholder is kept for, so they must come through unchanged.
  ASSERT_TRUE(placeholder.AuthoredUpdateRef.has_value());
  EXPECT_EQ(placeholder.AuthoredUpdateRef->Target, "herd");
  EXPECT_EQ(placeholder.AuthoredUpdateRef->Field, "size");
  EXPECT_EQ(placeholder.AuthoredUpdateRef->Operator, "add");
  EXPECT_EQ((*actions)[1].Type, model::ActionType::kTransition);
}

TEST_F(ActionKeysTest, AnActionMadeFromAnUpdateReferenceCarriesItsAuthoredKeys) {
  // The bad frame makes this fail on purpose. Convert stores the decoded list before converting
  // it, so LastRaw has the action even after a failure.
  EXPECT_FALSE(Convert("- {type: emit_message, target: herd, message: __update_herd_size, frame: bad}").ok());
  std::vector<authoring::RawAction> raw = LastRaw();
  authoring::AuthoredUpdateRef keys;
  keys.Target = "herd";
  keys.Field = "size";
  // The marker takes the place of the value. It changes how messages name the action, from its
  // real type emit_message to update_reference, but not which checks run on it: the frame is still
  // rejected.
  raw[0].value = authoring::Marked(authoring::UpdateReferenceAnnotation{keys});
  // Its messages name the shorthand that was written.
  EXPECT_EQ(action_testing::Described(ConvertActions(raw, Machine("Cow"), cfg, false, Owner("Cow"), warnings)),
            Lines{"I0912 machine \"Cow\".Idle.tick.action[0] | update_reference action: frame: unknown value "
                  "\"bad\" (valid: snapshot, live)"});
  // The frame was the one fault, so the same list now converts, and the marker in `value` is not
  // reported as a value the user gave.
  raw[0].frame.clear();
  Result<std::vector<model::Action>> actions = ConvertActions(raw, Machine("Cow"), cfg, false, Owner("Cow"), warnings);
  ASSERT_TRUE(actions.ok());
  const model::Action& emit = (*actions)[0];
  EXPECT_EQ(emit.Type, model::ActionType::kEmitMessage);
  EXPECT_EQ(emit.TargetRefIdx, 0);
  ASSERT_TRUE(emit.AuthoredUpdateRef.has_value());
  EXPECT_EQ(emit.AuthoredUpdateRef->Target, "herd");
  EXPECT_EQ(emit.AuthoredUpdateRef->Field, "size");
  // The test never set the operator, and the empty string is kept as it is, with no default filled
  // in.
  EXPECT_EQ(emit.AuthoredUpdateRef->Operator, "");
}

// Names that need other machines or states are not looked up at this stage. Cow declares no state
// Grazing, and no Herd or Calf is registered, yet the list converts and their indices stay -1.
TEST_F(ActionKeysTest, FieldResolutionAndTheMembersLeftForLinking) {
  Result<std::vector<model::Action>> actions = Convert(R"(
- {type: transition, state: Grazing}
- {type: set_reference, reference: herd, entity: Herd}
- {type: new_entity, entity: Calf, visibility: instant, bind: calf}
- {type: update, field: "stock[self.product]", value: 1}
- {type: update, field: self.herd.size, value: 1}
- {type: update, field: stock, apply: all, value: 1}
- {type: update, field: energy, apply: some, value: 1}
- {type: passivate, field: weight}
- {type: set_reference, reference: herd, value: self.owner.herd}
)");
  ASSERT_TRUE(actions.ok()) << actions.error().message();
  const model::StateMachine& cow = Machine("Cow");
  // A family spans several fields; BaseIdx is where they start. Both the bracket form and apply:
  // all store this base index, and differ in Bracket and ApplyAll.
  const model::FieldIdx stock = cow.Families[0].BaseIdx;
  const auto& a = *actions;
  // A transition without a field gets -1, while set_reference below keeps 0. So Field has to be
  // read together with Type: a 0 there does not mean the first field.
  EXPECT_EQ(a[0].Field, -1);
  EXPECT_EQ(a[0].StateIdx, -1);
  EXPECT_EQ(a[1].Field, 0);  // set_reference resolves no field
  EXPECT_EQ(a[1].ReferenceIdx, -1);
  EXPECT_EQ(a[2].EntityIdx, -1);
  EXPECT_EQ(a[2].Visibility, model::SpawnVisibility::kInstant);
  EXPECT_EQ(a[2].BindName, "calf");
  EXPECT_EQ(a[3].Field, stock);
  ASSERT_TRUE(a[3].Bracket.has_value());
  // The bracket's key is read from Cow's own field product when the action runs, so its index is
  // stored in place of a fixed entry.
  EXPECT_EQ(a[3].Bracket->SourceIdx, cow.FieldIndex.at("product"));
  // self.herd.size goes through a reference to another machine, so it has no field index on Cow
  // and no type for the value yet.
  EXPECT_EQ(a[4].Field, -1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a[4].Value));  // typed once the path is resolved
  EXPECT_EQ(a[5].Field, stock);
  EXPECT_TRUE(a[5].ApplyAll);
  EXPECT_EQ(a[6].Field, cow.FieldIndex.at("energy"));
  // A word other than all, here "some", is accepted and leaves the flag off.
  EXPECT_FALSE(a[6].ApplyAll);
  EXPECT_EQ(a[7].Field, cow.FieldIndex.at("weight"));
  EXPECT_EQ(a[8].Field, 0);  // the path is in `value`, not `field`
  for (const model::Action& action : a) EXPECT_EQ(action.CollectionIdx, -1);
}

// Each action is converted twice, without and with frame: live. The default frames depend on the
// type; a declared frame replaces both, and draws a warning if the action reads nothing from the
// store.
TEST_F(ActionKeysTest, FramesFollowTheStoreTest) {
  struct Case {
    std::string action;
    bool reads_store;
  };
  // The pairs show what counts as reading: a literal written to energy does not, but a drawn
  // value, an expression, a bracket key or a path does. set_next_wake and emit_message count even
  // with a literal delay or no payload.
  const Case cases[] = {
      {"{type: transition}", false},
      {"{type: passivate}", false},
      {"{type: update, field: energy, value: 1}", false},
      {"{type: update, field: weight, value: {distribution: uniform, min: 1, max: 2}}", true},
      {"{type: update, field: energy, expr: \"energy + 1\"}", true},
      {"{type: update, field: \"stock[self.product]\", value: 1}", true},
      {"{type: update, field: self.herd.size, value: 1}", true},
      {"{type: set_next_wake, value: 2}", true},
      {"{type: emit_message, target: herd}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Result<std::vector<model::Action>> defaults = Convert("- " + c.action);
    ASSERT_TRUE(defaults.ok()) << defaults.error().message();
    EXPECT_EQ((*defaults)[0].Reads, model::DefaultReads((*defaults)[0].Type).first);
    EXPECT_FALSE((*defaults)[0].FrameDeclared);
    // LastRaw is the list of the latest Convert, so this has to come before the second conversion
    // below.
    EXPECT_EQ(ActionReadsStore((*defaults)[0].Type, LastRaw()[0], true), c.reads_store);

    // Warnings pile up in the fixture across cases; clearing them makes the count below belong to
    // the declared frame alone.
    warnings.clear();
    std::string live = c.action;
    // Inserts before the closing brace: "{type: transition}" has 18 characters, so the text goes
    // in at 17 and gives "{type: transition, frame: live}".
    live.insert(live.size() - 1, ", frame: live");
    Result<std::vector<model::Action>> declared = Convert("- " + live);
    ASSERT_TRUE(declared.ok());
    EXPECT_EQ((*declared)[0].Reads, model::Both(model::Frame::kLive));
    EXPECT_TRUE((*declared)[0].FrameDeclared);
    EXPECT_EQ(warnings.size(), c.reads_store ? 0u : 1u);
  }
}

// Through the whole build: events convert their actions, and messages are registered in the order
// the machines and their states are converted.
TEST(ActionsInTheBuild, EventsCarryTheirCompiledActions) {
  // Uses no fixture: the YAML goes through the full load, so this covers the event's link to
  // ConvertActions and the message registration, which the tests above do not look at.
  LoadResult r = testing::Compile(R"y(
state_machines:
  Cow:
    reference: [{name: herd, entity: Cow}]
    init_state: Idle
    fields:
      counters: [{name: energy, init: 3}]
    states:
      Idle:
        events:
          - name: tick
            actions:
              - {type: update, field: energy, operator: subtract, value: 1}
              - {type: emit_message, target: herd, message: moo, payload: {loud: 2}}
              - {type: set_next_wake, value: 1e300}
      Resting: {}
)y");
  EXPECT_EQ(testing::FindingsOf(r), std::vector<testing::Finding>{});
  ASSERT_NE(r.Config, nullptr);
  const model::StateMachine& cow = *r.Config->GetStateMachine("Cow");
  const std::vector<model::Action>& actions = cow.States.at(0).Events.at(0).Actions;
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].Operator, model::UpdateOp::kSubtract);
  // The message has no declaration of its own in the document; sending it is enough to register
  // its name and schema.
  EXPECT_EQ(r.Config->MessageNames, std::vector<std::string>{"moo"});
  EXPECT_EQ(actions[1].StaticPayload,
            (std::vector<model::PayloadValue>{{.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = 2}}));
  ASSERT_EQ(r.Config->MessageSchemas.at(0).Sites.size(), 1u);
  // The emit site keeps the path of the action that sends the message, second in the list and so
  // action[1].
  EXPECT_EQ(r.Config->MessageSchemas.at(0).Sites[0].Path.String(), "machine \"Cow\".Idle.tick.action[1]");
  // 1e300 is far above what int64_t holds. The wake value is not rejected but capped at the
  // largest one, 9223372036854775807.
  EXPECT_EQ(std::get<model::Literal>(actions[2].Value).V.I, std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace ot::load
