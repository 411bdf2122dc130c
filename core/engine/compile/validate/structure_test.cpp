/*
 * Checks the structure findings of ValidateConfig by exact comparison, order included. Shop and
 * TwoEvents build a small scenario text; ExpectCases has it compiled, edited by the case's change
 * if there is one, and validated, then compares the chosen codes with the want list. Editing the
 * compiled config sets a shape directly in the model, so the text itself can stay loadable. The
 * root test fills a bare model::Config by hand instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/engine/compile/validate/located_test_util.h"
#include "core/engine/compile/validate/rules.h"

namespace ot::validate {
namespace {

using testing::Located;
using testing::Want;

// ValidateConfig runs every step, so findings are narrowed to these codes before they are
// compared; a finding of another step does not fail a case here.
const std::vector<std::string> kStructureCodes = {"S19", "J101"};

// The text has to load without errors even in cases that expect findings, and want is compared
// element by element, so its order is the order of reporting.
struct Case {
  std::string name;
  std::string text;
  std::function<void(model::Config&)> change;  // empty: the config as compiled
  std::vector<Located> want;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string loader_errors;
    const std::vector<Located> found = c.change ? testing::ValidatedAfter(c.text, c.change, loader_errors)
                                                : testing::ValidatedAt(c.text, loader_errors);
    EXPECT_EQ(testing::Only(found, kStructureCodes), c.want);
    // Without this, a text that fails to load could pass a case that wants no findings.
    EXPECT_EQ(loader_errors, "");
  }
}

// A shop whose state Open (line 12) is `open`, a flow mapping, and whose machine-level groups
// (from line 9) are `machine_groups`, a flow list.
std::string Shop(const std::string& open, const std::string& machine_groups = "[]") {
  return "type: ostrel_scenario\n"
         "name: shop\n"
         "state_machines:\n"
         "  Shop:\n"
         "    init_state: Open\n"
         "    reference: [{name: owner, entity: Shop}]\n"
         "    fields:\n"
         "      counters: [{name: stock}, {name: sold}]\n"
         "    messages_accepted: " +
         machine_groups +
         "\n"
         "    states:\n"
         "      Closed: {terminal: true}\n"
         "      Open: " +
         open + "\n";
}
constexpr int kShopLine = 4;
constexpr int kOpenLine = 12;
// kOpen is the display text used in message arguments, kOpenKey the path key an issue carries; a
// Want for this state takes both.
const std::string kOpen = "machine \"Shop\".Open";
const std::string kOpenKey = "sm=Shop|state=Open";

// Two events that each close the shop, with stay-first rows of `rows`.
std::string TwoEvents(const std::string& decision, const std::string& rows) {
  // With two events a full row has three columns, for stay, sell and shut, so [[0.2, 0.4, 0.4]]
  // fits and [[0.5, 0.5]] is one short. Each event has a single transition, as many as a list may
  // hold.
  return "{decision: " + decision +
         ", events: [{name: sell, actions: [{type: transition, state: Closed}]}, {name: shut, actions: [{type: "
         "transition, state: Closed}]}], probabilities: " +
         rows + "}";
}

model::State& OpenState(model::Config& cfg) {
  model::StateMachine& shop = cfg.StateMachines[0];
  return shop.States[static_cast<size_t>(shop.StateIndex.at("Open"))];
}

TEST(Structure, ConfigRoot) {
  struct RootCase {
    std::string name;
    std::function<void(model::Config&)> build;
    std::vector<std::string> want;  // messages
  };
  const std::string kNothing =
      "config: no state machines defined, and no environment rules: a scenario needs state_machines, or an "
      "environment whose rules: step it";
  const std::vector<RootCase> cases = {
      {"a name of blanks and one machine", [](model::Config& c) { c.Name = "  ", c.StateMachines.resize(1); }, {}},
      {"no name, no machines, one environment rule",
       [](model::Config& c) { c.EnvironmentRules.resize(1); },
       {"config: name is empty"}},
      {"no name and nothing to step", [](model::Config&) {}, {"config: name is empty", kNothing}},
      {"empty taxonomies in their declared order, one the order misses last",
       [](model::Config& c) {
         // The name and one environment rule silence the other two root checks. mid has a value
         // and reports nothing; zeta comes before alpha because TaxonomyNames says so, and stray,
         // absent from that list, comes last.
         c.Name = "x";
         c.EnvironmentRules.resize(1);
         c.Taxonomy["zeta"] = {};
         c.Taxonomy["alpha"] = {};
         c.Taxonomy["mid"] = {.Values = {"a"}};
         c.Taxonomy["stray"] = {};
         c.TaxonomyNames = {"zeta", "mid", "alpha"};
       },
       {"taxonomy \"zeta\": empty value registry", "taxonomy \"alpha\": empty value registry",
        "taxonomy \"stray\": empty value registry"}},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.name);
    model::Config cfg;
    c.build(cfg);
    std::vector<std::string> messages;
    // No source map is passed, as these configs have no text behind them; holes is false, since
    // true would return an empty list.
    for (const issue::ValidationIssue& i : ValidateConfig(cfg, nullptr, false)) {
      if (i.Rule->Code.starts_with("S190")) messages.push_back(i.Message);
    }
    EXPECT_EQ(messages, c.want);
  }
  // The name and the rule added below keep the first two root checks silent, and the root step
  // runs first, so found[0] is the taxonomy's finding.
  model::Config cfg{.Name = "x", .Taxonomy = {{"t", {}}}, .TaxonomyNames = {"t"}};
  cfg.EnvironmentRules.resize(1);
  const issue::IssueList found = ValidateConfig(cfg, nullptr, false);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].Path, "taxonomy=t");
}

// Each text has two events, so the width asked for is 2 + 1 = 3 columns. The stayless case shows
// that a refused kind does not stop the row check: its row gives 2 found, 3 wanted.
TEST(Structure, EventSelectorsAgainstTheirRows) {
  ExpectCases({
      {"stochastic rows of the right width", Shop(TwoEvents("stochastic", "[[0.2, 0.4, 0.4]]")), nullptr, {}},
      {"stayless with rows: the kind, then each row of the wrong width",
       Shop(TwoEvents("stayless_probabilistic", "[[0.5, 0.5]]")),
       nullptr,
       {Want(ruleEventSelectorKindInvalid, kOpenKey, kOpenLine,
             {kOpen, "stayless_probabilistic", "probabilistic_with_stay", "first_valid_wins"}),
        Want(ruleEventProbabilityColumns, kOpenKey, kOpenLine, {kOpen, 0, 2, 3, 2})}},
      {"stochastic events without rows or a policy",
       Shop(TwoEvents("stochastic", "[]")),
       [](model::Config& c) { OpenState(c).Probabilities.Rows.clear(); },
       {Want(ruleEventSelectorNoProbabilities, kOpenKey, kOpenLine, {kOpen, "probabilistic_with_stay"})}},
      {"stochastic events whose rows come from a policy",
       Shop(TwoEvents("stochastic", "[]")),
       [](model::Config& c) {
         // Clearing leaves the state without rows whatever loading made of the empty list, so the
         // policy is what keeps this case silent.
         OpenState(c).Probabilities.Rows.clear();
         OpenState(c).Policy = model::PolicyBinding{};
       },
       {}},
      {"first_wins with two rows of the wrong width",
       Shop(TwoEvents("first_wins", "[]")),
       [](model::Config& c) {
         // Rows of 1 and 2 columns stand against 3: the exclusion is reported once for the state,
         // the width once for each row.
         OpenState(c).Probabilities.Rows = {{1.0}, {0.5, 0.5}};
       },
       {Want(ruleEventSelectorExclusive, kOpenKey, kOpenLine, {kOpen, "first_valid_wins"}),
        Want(ruleEventProbabilityColumns, kOpenKey, kOpenLine, {kOpen, 0, 1, 3, 2}),
        Want(ruleEventProbabilityColumns, kOpenKey, kOpenLine, {kOpen, 1, 2, 3, 2})}},
      {"first_wins rows under a policy: only the exclusion",
       Shop(TwoEvents("first_wins", "[]")),
       [](model::Config& c) {
         OpenState(c).Probabilities.Rows = {{1.0}};
         OpenState(c).Policy = model::PolicyBinding{};
       },
       {Want(ruleEventSelectorExclusive, kOpenKey, kOpenLine, {kOpen, "first_valid_wins"})}},
  });
}

// Group rows have no stay column, so [[0.5, 0.5]] fits two handlers; with the handlers cleared,
// the same row is 2 columns against 0. In the last case only ping is reported, as pong has the
// same kind at both levels.
TEST(Structure, MessageGroups) {
  const std::string two_handlers = "handlers: [{name: a}, {name: b}]";
  const std::string machine_display = "machine \"Shop\" machine-level messages_accepted[0](ping)";
  const std::string state_display = kOpen + " state-level messages_accepted[0](ping)";
  ExpectCases({
      {"a stochastic group with a row per handler",
       Shop("{}", "[{message: ping, decision: stochastic, " + two_handlers + ", probabilities: [[0.5, 0.5]]}]"),
       nullptr,
       {}},
      {"a group that stays: the kind is refused",
       Shop("{}",
            "[{message: ping, decision: probabilistic_with_stay, " + two_handlers + ", probabilities: [[0.5, 0.5]]}]"),
       nullptr,
       {Want(ruleHandlerSelectorKindInvalid, "sm=Shop", kShopLine,
             {machine_display, "probabilistic_with_stay", "stayless_probabilistic", "first_valid_wins"})}},
      {"first_wins with rows",
       Shop("{}", "[{message: ping, " + two_handlers + "}]"),
       [](model::Config& c) {
         c.StateMachines[0].MessagesAccepted[0].Probabilities.Rows = {{0.5, 0.5}};
       },
       {Want(ruleHandlerSelectorExclusive, "sm=Shop", kShopLine, {machine_display, "first_valid_wins"})}},
      {"stochastic handlers without rows",
       Shop("{}", "[{message: ping, decision: stochastic, " + two_handlers + ", probabilities: [[0.5, 0.5]]}]"),
       [](model::Config& c) { c.StateMachines[0].MessagesAccepted[0].Probabilities.Rows.clear(); },
       {Want(ruleHandlerSelectorNoProbabilities, "sm=Shop", kShopLine, {machine_display, "stayless_probabilistic"})}},
      {"no handler and a row of two columns, in a state",
       Shop("{messages_accepted: [{message: ping, decision: stochastic, " + two_handlers +
            ", probabilities: [[0.5, 0.5]]}]}"),
       [](model::Config& c) { OpenState(c).MessagesAccepted[0].Handlers.clear(); },
       {Want(ruleMessageGroupNoHandler, kOpenKey, kOpenLine, {state_display}),
        Want(ruleHandlerProbabilityColumns, kOpenKey, kOpenLine, {state_display, 0, 2, 0})}},
      {"a state-level group of another kind than the machine-level one",
       Shop("{messages_accepted: [{message: ping, decision: stochastic, " + two_handlers +
                ", probabilities: [[0.5, 0.5]]}, {message: pong, handlers: [{name: c}]}]}",
            "[{message: ping, handlers: [{name: a}]}, {message: pong, handlers: [{name: c}]}]"),
       nullptr,
       {Want(ruleSelectorKindConflict, kOpenKey, kOpenLine,
             {kOpen, "ping", "stayless_probabilistic", "first_valid_wins"})}},
  });
}

// Shop declares one reference, so a cleared index is 0 entries against 1 slot. In the second case
// the handler's single transition is allowed and only the event is reported, under its own key but
// on the line of Open, whose flow mapping holds it.
TEST(Structure, ReferenceIndexAndTransitionsPerList) {
  ExpectCases({
      {"an index entry missing for a slot",
       Shop("{}"),
       [](model::Config& c) { c.StateMachines[0].ReferenceIndex.clear(); },
       {Want(ruleReferenceIndexLength, "sm=Shop", kShopLine, {"machine \"Shop\"", 0, 1})}},
      {"three transitions in one event, one in a handler",
       Shop(TwoEvents("stochastic", "[[0.2, 0.4, 0.4]]"),
            "[{message: ping, handlers: [{name: a, actions: [{type: transition, state: Closed}]}]}]"),
       [](model::Config& c) {
         std::vector<model::Action>& actions = OpenState(c).Events[0].Actions;
         // push_back may be given an element of its own vector: the copy is right even when the
         // storage grows. Two copies plus the original make three transitions.
         actions.push_back(actions[0]);
         actions.push_back(actions[0]);
       },
       {Want(ruleMultipleTransitions, kOpenKey + "|event=sell", kOpenLine, {kOpen + ".sell", 3})}},
  });
}

TEST(Structure, BracketsStayInsideTheMachinesFields) {
  const auto brackets = [](int64_t base, int64_t size) {
    // base and size are captured by value because the inner function runs after brackets has
    // returned.
    return [base, size](model::Config& c) {
      model::Event& sell = OpenState(c).Events[0];
      model::Action update{.Type = model::ActionType::kUpdate, .Bracket = model::BracketExpr{base, size}};
      // Inserted in front, the update becomes action[0] and the transition moves to action[1].
      // sell has no conditions in the text, so the one added next is condition[0].
      sell.Actions.insert(sell.Actions.begin(), update);
      sell.Conditions.push_back({.Operand = model::BracketRead{.Bracket = {base, size}}});
    };
  };
  const std::string sell = kOpen + ".sell";
  const std::string key = kOpenKey + "|event=sell";
  const std::string condition = sell + " condition[0]";
  const std::string action = sell + " action[0](update)";
  // Count the machine's fields from the compiled config: the system fields come with them.
  std::string loader_errors;
  const load::LoadResult loaded = load::testing::Compile(Shop(TwoEvents("stochastic", "[[0.2, 0.4, 0.4]]")));
  ASSERT_NE(loaded.Config, nullptr);
  const auto fields = static_cast<int64_t>(loaded.Config->StateMachines[0].Fields.size());
  // With n fields, base n - 1 and size 1 end at n and pass; base n + 1 and size 2 end at n + 3 and
  // break two bounds. Base -1 and size 0 also break two, since an end of -1 is not past n. Each
  // pair is expected twice, for the condition and then for the action.
  ExpectCases({
      {"the last member", Shop(TwoEvents("stochastic", "[[0.2, 0.4, 0.4]]")), brackets(fields - 1, 1), {}},
      {"a base past the fields: out of range and too long, conditions before actions",
       Shop(TwoEvents("stochastic", "[[0.2, 0.4, 0.4]]")),
       brackets(fields + 1, 2),
       {Want(ruleBracketBaseOutOfRange, key, kOpenLine, {condition, fields + 1, fields}),
        Want(ruleBracketRangeExceedsFields, key, kOpenLine, {condition, fields + 1, fields + 3, fields}),
        Want(ruleBracketBaseOutOfRange, key, kOpenLine, {action, fields + 1, fields}),
        Want(ruleBracketRangeExceedsFields, key, kOpenLine, {action, fields + 1, fields + 3, fields})}},
      {"a negative base and an empty family",
       Shop(TwoEvents("stochastic", "[[0.2, 0.4, 0.4]]")),
       brackets(-1, 0),
       {Want(ruleBracketBaseOutOfRange, key, kOpenLine, {condition, -1, fields}),
        Want(ruleBracketSizeNotPositive, key, kOpenLine, {condition, 0}),
        Want(ruleBracketBaseOutOfRange, key, kOpenLine, {action, -1, fields}),
        Want(ruleBracketSizeNotPositive, key, kOpenLine, {action, 0})}},
  });
}

}  // namespace
}  // namespace ot::validate
