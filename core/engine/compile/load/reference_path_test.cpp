/*
 * Compiles small scenarios from their text and checks how paths such as self.partner.wealth are
 * linked in conditions, actions and handlers. Scenario wraps one event in a fixed pair of
 * machines, testing::Compile turns the text into a LoadResult, and the tests then read either its
 * findings or the compiled model. The fixture causes a G0706 of its own, so tests built on
 * Scenario compare through FindingsWithout. The last test brings its own machines, because it is
 * about handlers and the order they are visited in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"

namespace ot::load {
namespace {

using testing::Finding;

// A person reaching its partner and its house through reference slots; `event` is one event of
// the person's Idle state.
std::string Scenario(const std::string& event) {
  // The event lands right behind a list dash, so it has to be a mapping in braces; inside the
  // braces it may run over several lines. Slot "lost" names a machine that does not exist, which
  // gives tests a slot without a resolved entity and adds a G0706 to each scenario built here.
  return R"(environment: {type: grid2d, size: [3, 3]}
state_machines:
  Person:
    init_state: Idle
    reference: [{name: partner, entity: Person}, {name: home, entity: House}, {name: lost, entity: Nowhere}]
    fields:
      counters: [{name: wealth}]
      dimensions: [{name: colour}]
      locations: [{name: pos}]
    states:
      Idle:
        events:
          - )" +
         event + R"(
  House:
    init_state: Standing
    reference: [{name: owner, entity: Person}]
    fields:
      measures: [{name: value}]
    states: {Standing: {}}
)";
}

// Keeps the order of the remaining findings, so callers can compare the result with an expected
// list position by position.
std::vector<Finding> FindingsWithout(const LoadResult& r, const std::string& code) {
  std::vector<Finding> out;
  for (Finding& f : testing::FindingsOf(r)) {
    if (std::get<0>(f) != code) out.push_back(std::move(f));
  }
  return out;
}

// The returned reference points into the config owned by `r`, so `r` has to outlive it. The config
// must be present; a missing state or event makes at() throw and fails the test.
const model::Event& IdleEvent(const LoadResult& r) {
  return r.Config->GetStateMachine("Person")->States.at(0).Events.at(0);
}

TEST(LinkPathExpressions, ConditionsAndActionsReachOtherEntities) {
  const LoadResult r = testing::Compile(Scenario(R"({name: e, conditions: [
              {field: self.partner.Age, operator: atLeast, value: 18},
              {field: self.home.value, operator: atMost, value: 3},
              {expr: "wealth * 2", operator: atLeast, value: 1}],
            actions: [
              {type: update, field: self.partner.wealth, value: 5},
              {type: update, field: self.partner.colour, value: red},
              {type: set_reference, field: self.home.owner, value: self.partner.partner}]})"));
  // The unresolved slot "lost" is reported by the reference linking and takes no part here.
  EXPECT_EQ(FindingsWithout(r, "G0706"), std::vector<Finding>{}) << issue::Join(r.Issues);
  const model::Event& e = IdleEvent(r);
  // get_if gives null when the operand is of another kind, hence the ASSERT before the first
  // dereference.
  const auto* age = std::get_if<model::PathRead>(&e.Conditions.at(0).Operand);
  ASSERT_NE(age, nullptr);
  // Person declares no field called Age, yet the path links: the read is marked by this flag,
  // which stays false for the declared measure `value` below.
  EXPECT_TRUE(age->Age);
  const auto* value = std::get_if<model::PathRead>(&e.Conditions.at(1).Operand);
  ASSERT_NE(value, nullptr);
  EXPECT_FALSE(value->Age);
  // self.home.value passes one slot, home, and then reads a field of House; the final field is not
  // counted as a hop.
  EXPECT_EQ(value->Path.Hops.size(), 1u);
  // A condition written with `expr` ends up as an expression operand, even though it stands beside
  // path conditions in the same list.
  EXPECT_TRUE(std::holds_alternative<model::Expr>(e.Conditions.at(2).Operand));

  const model::Action& add = e.Actions.at(0);
  EXPECT_EQ(add.Operator, model::UpdateOp::kAdd);  // int through a path adds by default
  EXPECT_EQ(add.Into, model::ValueTypeEnum::kInt);
  ASSERT_TRUE(add.Path.has_value());
  EXPECT_EQ(e.Actions.at(1).Operator, model::UpdateOp::kSet);  // a dimension sets
  const model::Action& set = e.Actions.at(2);
  // The index counts in the slots of the entity that is written, the House reached through home,
  // and not in those of Person, which runs the action.
  EXPECT_EQ(set.ReferenceIdx, 0);  // House's slot "owner"
  EXPECT_TRUE(std::holds_alternative<model::PathToSlot>(set.RefSource));
}

// Each case breaks one rule and expects a code, the place of the condition or action, and the full
// text. The text starts with the pass and the event, then names the condition or action and its
// path. For G0745, self.partner.partner ends at a slot holding a Person while home holds a House;
// for G0731 the path stops at "lost", whose entity was never resolved.
TEST(LinkPathExpressions, Refusals) {
  const std::string idle = "machine \"Person\".Idle.e";
  const std::string ctx = "linking path expressions: machine \"Person\", state \"Idle\", event \"e\", ";
  struct Case {
    std::string event;
    Finding want;
  };
  const std::vector<Case> cases = {
      {"{name: e, conditions: [{field: self.partner.home, operator: is, value: 1}]}",
       {"D0411", idle + ".condition[0]",
        ctx + "condition on \"self.partner.home\": conditions cannot target reference slots"}},
      {"{name: e, actions: [{type: update, field: self.partner.home, value: 1}]}",
       {"E0519", idle + ".action[0]",
        ctx + "update action on \"self.partner.home\": update action cannot target a reference slot"}},
      {"{name: e, actions: [{type: update, field: self.partner.colour, operator: add, value: 1}]}",
       {"E0501", idle + ".action[0]",
        ctx + "update action on \"self.partner.colour\": operator \"add\" is not valid for dimension field "
              "(indirect path)"}},
      {"{name: e, actions: [{type: update, field: self.partner.pos, value: 1}]}",
       {"R1808", idle + ".action[0]",
        ctx + "update action on \"self.partner.pos\": machine \"Person\": location field \"self.partner.pos\" is "
              "another entity's location, which only that entity writes (by move, or an update of its own "
              "field)"}},
      {"{name: e, actions: [{type: set_reference, reference: home, value: self.partner.wealth}]}",
       {"G0733", idle + ".action[0]",
        ctx + "set_reference value \"self.partner.wealth\": set_reference value path must resolve to a reference "
              "slot, not a field"}},
      {"{name: e, actions: [{type: set_reference, reference: home, value: self.partner.partner}]}",
       {"G0745", idle + ".action[0]",
        ctx + "set_reference value \"self.partner.partner\": set_reference value \"self.partner.partner\" holds a "
              "\"Person\", but reference slot \"home\" on \"Person\" holds a \"House\""}},
      {"{name: e, conditions: [{field: self.lost.x, operator: is, value: 1}]}",
       {"G0731", idle + ".condition[0]",
        ctx + "condition on \"self.lost.x\": path expression \"self.lost.x\": reference slot \"lost\" on machine "
              "\"Person\" has unresolved entity type"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const LoadResult r = testing::Compile(Scenario(c.event));
    // Comparing the whole list also proves that a fault is reported once and draws no follow-up
    // findings.
    EXPECT_EQ(FindingsWithout(r, "G0706"), std::vector<Finding>{c.want});
  }
}

// The path goes through the unresolved slot and the expression uses an unknown name, so two
// separate steps fail on one action. A failed target must not keep the update expression from
// being checked.
TEST(LinkPathExpressions, OneActionReportsEachOfItsFaultsInStepOrder) {
  const LoadResult r = testing::Compile(
      Scenario("{name: e, actions: [{type: update, field: self.lost.wealth, expr: \"nowhere + 1\"}]}"));
  std::vector<std::string> codes;
  for (const Finding& f : FindingsWithout(r, "G0706")) codes.push_back(std::get<0>(f));
  // Stops here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(codes.size(), 2u) << issue::Join(r.Issues);
  EXPECT_EQ(codes[0], "G0731");  // the target first, then the update expression
  // Only the leading letter is compared, so this test does not pin which expression code is given.
  EXPECT_EQ(codes[1].substr(0, 1), "Q");
}

// Machine b is written first but B is visited first, as byte 0x42 sorts before 0x62. Slot peer of
// b holds a B, so self.peer.pos is looked up among the fields of B; B itself has no slot "nope".
TEST(LinkHandlers, HandlerSitesInByteOrderAndTheirPathsLinked) {
  const LoadResult r = testing::Compile(R"(state_machines:
  b:
    init_state: S
    reference: [{name: peer, entity: B}]
    messages_accepted:
      - {message: ping, handlers: [{name: wide, conditions: [{field: self.peer.Age, operator: atLeast, value: 1}]}]}
    states:
      S:
        messages_accepted:
          - {message: ping, handlers: [{name: own, actions: [{type: update, field: self.peer.pos, value: 1}]}]}
  B:
    init_state: S
    states:
      S:
        messages_accepted:
          - {message: ping, handlers: [{name: h, conditions: [{field: self.nope.x, operator: is, value: 1}]}]}
)");
  // Sites come machine by machine in byte order (B before b), each machine's own groups first.
  const std::vector<Finding> got = testing::FindingsOf(r);
  // Three handlers give two findings: `wide` links without one.
  ASSERT_EQ(got.size(), 2u) << issue::Join(r.Issues);
  EXPECT_EQ(std::get<1>(got[0]), "machine \"B\".S.ping.h.condition[0]");
  EXPECT_EQ(std::get<0>(got[0]), "G0730");
  EXPECT_EQ(std::get<0>(got[1]), "G0732");  // b has no field "pos"
  // The handler in the machine's own group keeps its linked path although handler `own` of the
  // same machine failed.
  const model::Handler& wide = r.Config->GetStateMachine("b")->MessagesAccepted.at(0).Handlers.at(0);
  EXPECT_TRUE(std::holds_alternative<model::PathRead>(wide.Conditions.at(0).Operand));
}

}  // namespace
}  // namespace ot::load
