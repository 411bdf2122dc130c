/*
 * Exercises the conversion of authored message groups into the compiled groups of a machine or
 * state: selector kinds, probability rows, message positions, generated handlers and the findings
 * for refused input. The TEST cases compile a whole YAML document, then read the findings and the
 * config that the load leaves even after an error. The TEST_F cases fill the authored and the
 * compiled side by hand and run the pass alone. Several tests rest on one rule: a list of groups
 * is attached whole or not at all, while other lists of the same machine are still converted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/authoring/rewrite_marker.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

using testing::Compile;
using testing::Finding;
using testing::FindingsOf;

// The reference points into the config held by r, so callers keep the LoadResult in a local for as
// long as they read the machine.
const model::StateMachine& Machine(const LoadResult& r, std::string_view name) {
  const model::StateMachine* m = r.Config->GetStateMachine(name);
  EXPECT_NE(m, nullptr) << name;
  return *m;
}

// Reduces groups to their message names in stored order, so one comparison checks both which
// groups were attached and their order.
std::vector<std::string> MessagesOf(const std::vector<model::MessagesAccepted>& groups) {
  std::vector<std::string> out;
  for (const model::MessagesAccepted& g : groups) out.push_back(g.Message);
  return out;
}

// The table pins the accepted spellings: three of them, the empty text included, give
// kFirstValidWins, two give kStaylessProbabilistic and one gives kProbabilisticWithStay.
TEST(ConvertAllHandlers, MapsTheDecisionOfAGroup) {
  struct Case {
    std::string decision;
    model::SelectorKind want;
  };
  const Case cases[] = {
      {"", model::SelectorKind::kFirstValidWins},
      {"first_wins", model::SelectorKind::kFirstValidWins},
      {"first_valid_wins", model::SelectorKind::kFirstValidWins},
      {"stochastic", model::SelectorKind::kStaylessProbabilistic},
      {"stayless_probabilistic", model::SelectorKind::kStaylessProbabilistic},
      {"probabilistic_with_stay", model::SelectorKind::kProbabilisticWithStay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decision);
    // Only the decision varies. The row [0.5, 0.5] sums to 1, so normalising it yields no finding,
    // and the first-wins spellings accept the row as well.
    LoadResult r =
        Compile("state_machines:\n  M:\n    messages_accepted:\n      - {message: ping, decision: '" + c.decision +
                "', handlers: [{name: a}, {name: b}], probabilities: [[0.5, 0.5]]}\n    init_state: Idle\n    states: "
                "{Idle: {}}\n");
    EXPECT_EQ(FindingsOf(r), std::vector<Finding>{});
    const model::StateMachine& m = Machine(r, "M");
    ASSERT_EQ(m.MessagesAccepted.size(), 1u);
    EXPECT_EQ(m.MessagesAccepted[0].SelectorKind, c.want);
  }
}

// One bad group fails its whole list: ok is valid and comes first, yet it is dropped along with
// ping. The state's list is a separate one, so pong survives.
TEST(ConvertAllHandlers, RefusesAnUnknownDecisionAndAttachesNoneOfTheList) {
  LoadResult r = Compile(R"(state_machines:
  M:
    messages_accepted:
      - {message: ok, handlers: [{name: a}]}
      - {message: ping, decision: random, handlers: [{name: a}]}
    init_state: Idle
    states:
      Idle:
        messages_accepted: [{message: pong, handlers: [{name: a}]}]
)");
  // A Finding holds code, config path and text. No state stands in this path because the group
  // sits on the machine itself.
  EXPECT_EQ(
      FindingsOf(r),
      (std::vector<Finding>{{"A0126", "machine \"M\".ping",
                             "converting handlers: machine \"M\", message \"ping\": invalid decision \"random\""}}));
  const model::StateMachine& m = Machine(r, "M");
  EXPECT_TRUE(m.MessagesAccepted.empty());
  EXPECT_EQ(MessagesOf(m.States[0].MessagesAccepted), std::vector<std::string>{"pong"});
}

// A row is refused, accepted with a finding because normalising changes it materially, or accepted
// silently. The lowest accepted sum is 0.5: [0.2, 0.2] sums to 0.4 and is refused, while [0.25,
// 0.25] just passes.
TEST(ConvertAllHandlers, ChecksAndNormalisesTheRowsOfAGroup) {
  struct Case {
    std::string rows;
    std::vector<Finding> findings;
    std::vector<std::vector<double>> want;  // when the rows pass
  };
  const std::string row0 = "machine \"M\", state \"Idle\", message \"ping\", handler probability row 0";
  const std::string at = "machine \"M\".Idle.ping";
  // A row below 1 gets the shortfall on its first entry: [0.25, 0.25] lacks 0.5 and becomes [0.75,
  // 0.25]. A row above 1 is scaled: [0.6, 0.6] divided by 1.2 gives [0.5, 0.5]. The row with -0.1
  // has three entries for two handlers, yet only its sign is reported. Keyed rows need one for age
  // 0, so a lone key 2 is refused.
  const Case cases[] = {
      {"[[0.2, 0.2]]", {{"C0304", at, "converting handlers: " + row0 + " sums to 0.4 (must be >= 0.5)"}}, {}},
      {"[[0.5, -0.1, 0.6]]",
       {{"C0301", at, "converting handlers: " + row0 + ": entry 1 is negative (-0.1); probabilities must be >= 0"}},
       {}},
      {"[[0.25, 0.25]]",
       {{"C0302", at,
         row0 + ": weights sum to 0.5, so renormalizing them to 1.0 materially reshapes the distribution"}},
       {{0.75, 0.25}}},
      {"[[0.6, 0.6]]",
       {{"C0302", at,
         row0 + ": weights sum to 1.2, so renormalizing them to 1.0 materially reshapes the distribution"}},
       {{0.5, 0.5}}},
      {"[[1.0, 0.0]]", {}, {{1.0, 0.0}}},
      {"{0: [0.5, 0.5], 3: [1, 0]}", {}, {{0.5, 0.5}, {1, 0}}},
      {"{2: [0.5, 0.5]}",
       {{"C0309", at,
         "converting handlers: machine \"M\", state \"Idle\", message \"ping\" handlers: keyed probabilities must "
         "include age key 0 (the row that applies from age 0)"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // The rows end the document, so a case can supply either a plain list or a map keyed by age in
    // the same place.
    LoadResult r = Compile(R"(state_machines:
  M:
    init_state: Idle
    states:
      Idle:
        messages_accepted:
          - message: ping
            decision: stochastic
            handlers: [{name: a}, {name: b}]
            probabilities: )" +
                           c.rows + "\n");
    EXPECT_EQ(FindingsOf(r), c.findings);
    const model::StateMachine& m = Machine(r, "M");
    // An empty want stands for a refused group. It is the only group of the state, so the state's
    // list must then be empty.
    if (c.want.empty()) {
      EXPECT_TRUE(m.States[0].MessagesAccepted.empty());
      continue;
    }
    ASSERT_EQ(m.States[0].MessagesAccepted.size(), 1u);
    const model::AgeMatrix& rows = m.States[0].MessagesAccepted[0].Probabilities;
    EXPECT_EQ(rows.Rows, c.want);
    // Authored runs parallel to Rows, with one authored row for each normalised one.
    EXPECT_EQ(rows.Authored.size(), c.want.size());
  }
}

TEST(ConvertAllHandlers, KeepsTheAuthoredRowBesideTheNormalisedOne) {
  LoadResult r = Compile(R"(state_machines:
  M:
    messages_accepted:
      - {message: ping, decision: stochastic, handlers: [{name: a}, {name: b}], probabilities: {0: [0.3, 0.3]}}
    init_state: Idle
    states: {Idle: {}}
)");
  const model::AgeMatrix& rows = Machine(r, "M").MessagesAccepted.at(0).Probabilities;
  // The authored row sums to 0.6, so the missing 0.4 goes to the first entry: 0.3 + 0.4 = 0.7.
  // EXPECT_EQ compares the doubles exactly, so a different order of arithmetic in the
  // normalisation can fail this test.
  EXPECT_EQ(rows.Rows, (std::vector<std::vector<double>>{{0.7, 0.3}}));
  EXPECT_EQ(rows.Authored, (std::vector<std::vector<double>>{{0.3, 0.3}}));
  EXPECT_EQ(rows.AgeKeys, std::vector<int64_t>{0});
}

// Each list passes or fails alone: the machine's list loses a and b to its nameless third group,
// Idle's list is lost to a nameless handler, and Busy's list converts. Both findings come from one
// load, so the first failure does not end the pass.
TEST(ConvertAllHandlers, ReportsGroupsAndHandlersWithoutNamesAndGoesOn) {
  LoadResult r = Compile(R"(state_machines:
  M:
    messages_accepted:
      - {message: a, handlers: [{name: x}]}
      - {message: b, handlers: [{name: x}]}
      - {handlers: [{name: x}]}
    init_state: Idle
    states:
      Idle:
        messages_accepted:
          - {message: ping, handlers: [{name: x}, {}]}
      Busy:
        messages_accepted:
          - {message: pong, handlers: [{name: x}]}
)");
  // Positions in the texts count from 0: messages_accepted[2] is the third group and handler[1]
  // the second handler. A group without a message has no name to add to its path, which therefore
  // stops at the machine.
  EXPECT_EQ(FindingsOf(r),
            (std::vector<Finding>{
                {"F0621", "machine \"M\"",
                 "converting handlers: machine \"M\": messages_accepted[2]: message name is required"},
                {"A0105", "machine \"M\".Idle.ping",
                 "converting handlers: machine \"M\", state \"Idle\", message \"ping\", handler[1]: handler name is "
                 "empty"},
            }));
  const model::StateMachine& m = Machine(r, "M");
  EXPECT_TRUE(m.MessagesAccepted.empty());
  EXPECT_TRUE(m.States[m.StateIndex.at("Idle")].MessagesAccepted.empty());
  EXPECT_EQ(MessagesOf(m.States[m.StateIndex.at("Busy")].MessagesAccepted), std::vector<std::string>{"pong"});
}

// Positions follow the walk and not the alphabet: Zeta precedes Alpha as in the document, and a
// machine's own groups precede those of its states. So c gets 0, a 1, b 2 and d 3, and the second
// c, under Sooner, adds nothing.
TEST(ConvertAllHandlers, RegistersMessagesInTheOrderGroupsAreMet) {
  LoadResult r = Compile(R"(state_machines:
  Zeta:
    messages_accepted:
      - {message: c, handlers: [{name: h1}, {name: h2}]}
    init_state: Later
    states:
      Later:
        messages_accepted: [{message: a, handlers: [{name: h}]}]
      Sooner:
        messages_accepted: [{message: b, handlers: [{name: h}]}, {message: c, handlers: [{name: h}]}]
  Alpha:
    messages_accepted: [{message: d, handlers: [{name: h}]}]
    init_state: Idle
    states: {Idle: {}}
)");
  EXPECT_EQ(FindingsOf(r), std::vector<Finding>{});
  EXPECT_EQ(r.Config->MessageNames, (std::vector<std::string>{"c", "a", "b", "d"}));
  // Schemas run parallel to the names, so entry 3 must carry message 3. Being named by a handler
  // group gives a message no payload keys.
  ASSERT_EQ(r.Config->MessageSchemas.size(), 4u);
  EXPECT_EQ(r.Config->MessageSchemas[3].Message, 3);
  EXPECT_TRUE(r.Config->MessageSchemas[3].Keys.empty());
  const model::StateMachine& zeta = Machine(r, "Zeta");
  const model::MessagesAccepted& c = zeta.MessagesAccepted.at(0);
  EXPECT_EQ(c.MessageIdx, 0);
  ASSERT_EQ(c.Handlers.size(), 2u);
  EXPECT_EQ(c.Handlers[1].Name, "h2");
  EXPECT_EQ(c.Handlers[1].MessageIdx, 0);
  EXPECT_EQ(MessagesOf(zeta.States[zeta.StateIndex.at("Sooner")].MessagesAccepted),
            (std::vector<std::string>{"b", "c"}));
  // c is the second group of Sooner but still has message position 0, the one it got when it was
  // first met.
  EXPECT_EQ(zeta.States[zeta.StateIndex.at("Sooner")].MessagesAccepted[1].MessageIdx, 0);
}

// Account's update_reference acts on a Person, so loading adds a handler group to Person and none
// to Account. The message is named from the slot owner and the field balance, and the handler's
// name is the message name with auto_ in front.
TEST(ConvertAllHandlers, MarksTheGeneratedGroupOfAnUpdateReference) {
  LoadResult r = Compile(R"(state_machines:
  Account:
    reference: [{name: owner, entity: Person}]
    init_state: Open
    states:
      Open:
        events:
          - name: pay
            actions: [{type: update_reference, target: owner, field: balance, operator: add, value: 5}]
  Person:
    fields:
      counters: [{name: balance}]
    messages_accepted:
      - {message: greet, handlers: [{name: wave}]}
    init_state: Idle
    states: {Idle: {}}
)");
  EXPECT_EQ(FindingsOf(r), std::vector<Finding>{});
  const model::StateMachine& person = Machine(r, "Person");
  // The generated group follows the authored one, so greet keeps index 0. The checks below index
  // the list on that basis.
  ASSERT_EQ(MessagesOf(person.MessagesAccepted), (std::vector<std::string>{"greet", "__update_owner_balance"}));
  EXPECT_FALSE(person.MessagesAccepted[0].Synthetic);
  EXPECT_FALSE(person.MessagesAccepted[0].Handlers.at(0).Synthetic);
  const model::MessagesAccepted& generated = person.MessagesAccepted[1];
  EXPECT_TRUE(generated.Synthetic);
  // The generated group has the selector that an empty decision gives, and it carries no
  // probability rows.
  EXPECT_EQ(generated.SelectorKind, model::SelectorKind::kFirstValidWins);
  EXPECT_TRUE(generated.Probabilities.Rows.empty());
  EXPECT_EQ(r.Config->MessageNames.at(static_cast<size_t>(generated.MessageIdx)), "__update_owner_balance");
  ASSERT_EQ(generated.Handlers.size(), 1u);
  EXPECT_EQ(generated.Handlers[0].Name, "auto___update_owner_balance");
  EXPECT_TRUE(generated.Handlers[0].Synthetic);
  EXPECT_EQ(generated.Handlers[0].MessageIdx, generated.MessageIdx);
  EXPECT_TRUE(Machine(r, "Account").MessagesAccepted.empty());
}

// The pass on its own, over machines compiled by hand: what a document cannot express.
class ConvertAllHandlersDirect : public ::testing::Test {
 protected:
  // Sets up both sides the pass reads: a compiled machine with its state index, and an empty
  // authored entry under the same name that tests then fill. Each index is read from the size
  // before the push_back, so it equals the position of the new element: 0 for the first state, 1
  // for the second.
  void AddMachine(const std::string& name, const std::vector<std::string>& states) {
    model::StateMachine m;
    m.Name = name;
    for (const std::string& s : states) {
      m.StateIndex[s] = static_cast<model::StateIdx>(m.States.size());
      m.States.push_back(model::State{.Name = s, .Index = static_cast<model::StateIdx>(m.States.size())});
    }
    cfg.StateMachineIndex[name] = static_cast<model::MachineIdx>(cfg.StateMachines.size());
    cfg.StateMachines.push_back(std::move(m));
    raw[name];
  }

  // Tests fill raw before this call and read the outcome from cfg and warnings. None of them fills
  // order.
  Status Convert() { return ConvertAllHandlers(raw, order, cfg, warnings); }

  RawMachines raw;
  sourcewalk::DeclOrder order;
  model::Config cfg;
  issue::Warnings warnings;
};

// The marker sits in an action's value and makes the handler that owns the action synthetic. A
// group whose one handler is generated is synthetic itself, but here an authored handler shares
// the group, so the group is not.
TEST_F(ConvertAllHandlersDirect, MarksOnlyTheHandlerWhenTheGroupHasOthers) {
  AddMachine("M", {"Idle"});
  authoring::RawAction marked;
  marked.type = "update";
  marked.value = authoring::Marked(authoring::SyntheticUpdateReferenceHandler{});
  authoring::RawMessagesAccepted group{.message = "m",
                                       .decision = "",
                                       .handlers = {{.name = "auto", .conditions = {}, .actions = {marked}},
                                                    {.name = "own", .conditions = {}, .actions = {}}},
                                       .probabilities = {}};
  raw["M"].messages_accepted.push_back(group);
  ASSERT_TRUE(Convert().ok());
  const model::MessagesAccepted& converted = cfg.StateMachines[0].MessagesAccepted.at(0);
  EXPECT_FALSE(converted.Synthetic);
  EXPECT_TRUE(converted.Handlers.at(0).Synthetic);
  EXPECT_FALSE(converted.Handlers.at(1).Synthetic);
}

TEST_F(ConvertAllHandlersDirect, GivesASingleStochasticHandlerTheCertainRow) {
  AddMachine("M", {"Idle"});
  authoring::RawMessagesAccepted group{.message = "m",
                                       .decision = "stochastic",
                                       .handlers = {{.name = "only", .conditions = {}, .actions = {}}},
                                       .probabilities = {}};
  // Has to run before the push_back, which stores the group as it is at that moment, still without
  // probabilities otherwise. With one handler the choice is certain, hence the single row [1.0].
  DesugarGroupProbabilities(group);
  raw["M"].messages_accepted.push_back(group);
  ASSERT_TRUE(Convert().ok());
  const model::MessagesAccepted& converted = cfg.StateMachines[0].MessagesAccepted.at(0);
  EXPECT_EQ(converted.SelectorKind, model::SelectorKind::kStaylessProbabilistic);
  EXPECT_EQ(converted.Probabilities.Rows, (std::vector<std::vector<double>>{{1.0}}));
  EXPECT_TRUE(warnings.empty());
}

// The authored side names a state that the compiled machine lacks. The pass reports Gone but still
// attaches the group of Idle, so one bad state does not hold back the others.
TEST_F(ConvertAllHandlersDirect, ReportsGroupsOfAStateTheMachineDoesNotHave) {
  AddMachine("M", {"Idle"});
  // A group converts without any handlers: the list is empty here and no finding comes from it.
  raw["M"].states["Idle"].messages_accepted.push_back(
      {.message = "a", .decision = "", .handlers = {}, .probabilities = {}});
  raw["M"].states["Gone"].messages_accepted.push_back(
      {.message = "b", .decision = "", .handlers = {}, .probabilities = {}});
  Status err = Convert();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(testing::FindingLines(err.error()),
            std::vector<std::string>{"messages_accepted on unknown state \"Gone\" of machine \"M\""});
  EXPECT_EQ(MessagesOf(cfg.StateMachines[0].States[0].MessagesAccepted), std::vector<std::string>{"a"});
}


// State names in handler actions are linked one by one: Busy resolves although Gone, in the same
// handler, fails.
TEST(ConvertAllHandlers, LinksTheNamesHandlerActionsUse) {
  LoadResult r = Compile(R"(state_machines:
  M:
    init_state: Idle
    states:
      Idle:
        messages_accepted:
          - {message: go, handlers: [{name: h, actions: [{type: transition, state: Busy}, {type: transition, state: Gone}]}]}
      Busy: {}
)");
  const std::vector<Finding> got = FindingsOf(r);
  // Fatal, since the lines below read got[0]. On failure the joined issues show what else was
  // reported.
  ASSERT_EQ(got.size(), 1u) << issue::Join(r.Issues);
  EXPECT_EQ(std::get<0>(got[0]), "G0701");
  EXPECT_EQ(std::get<1>(got[0]), "machine \"M\"");  // the acting machine's path
  const model::Handler& h = r.Config->GetStateMachine("M")->States.at(0).MessagesAccepted.at(0).Handlers.at(0);
  // Idle is state 0 and Busy state 1. The first action keeps its link despite the failure of the
  // second.
  EXPECT_EQ(h.Actions.at(0).StateIdx, 1);
}

}  // namespace
}  // namespace ot::load
