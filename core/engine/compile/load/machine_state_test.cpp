/*
 * Compiles small YAML documents around one machine, Shop, and checks what the conversion of its
 * state Open leaves in the model or reports. A test hands the body of Open to ShopWithOpen,
 * compiles the text, then reads the compiled state through OpenOf or compares findings, each a
 * tuple of code, config path and message. Findings hold notes as well as errors: a note leaves
 * Shop registered, while an error in Open keeps the whole machine out of the config and sets
 * Holes.
 */
#include "core/engine/compile/load/machine_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"

namespace ot::load {
namespace {

using testing::Compile;
using testing::Finding;
using testing::FindingsOf;

// A machine Shop whose state Open has the given body (indented by six spaces).
std::string ShopWithOpen(const std::string& body) {
  // Open sits at six spaces, so the lines of `body` need eight to nest under it, and the last must
  // end in a newline because Closed follows directly. The one declared field is the counter cash,
  // so conditions on cash resolve and those on `nope` fail.
  return "state_machines:\n  Shop:\n    init_state: Open\n    fields:\n      counters: [{name: cash}]\n    states:\n      Open:\n" + body +
         "      Closed: {}\n";
}

// Precondition: the compile registered Shop, since the pointer is used right after the check. The
// reference points into the model held by `r`, which must outlive it.
const model::State& OpenOf(const LoadResult& r) {
  const model::StateMachine* shop = r.Config->GetStateMachine("Shop");
  EXPECT_NE(shop, nullptr);
  return shop->States.at(static_cast<size_t>(shop->StateIndex.at("Open")));
}

// A missing decision selects the same as `stochastic`, but DecisionAuthored keeps the word as
// written: empty for the one, `stochastic` for the other. Likewise `first_wins` and
// `first_valid_wins` differ only there.
TEST(ConvertState, DecisionWordsChooseTheSelector) {
  struct Case {
    std::string decision;  // empty: not written
    model::SelectorKind want;
  };
  const Case cases[] = {
      {"", model::SelectorKind::kProbabilisticWithStay},
      {"stochastic", model::SelectorKind::kProbabilisticWithStay},
      {"probabilistic_with_stay", model::SelectorKind::kProbabilisticWithStay},
      {"first_wins", model::SelectorKind::kFirstValidWins},
      {"first_valid_wins", model::SelectorKind::kFirstValidWins},
      {"stayless_probabilistic", model::SelectorKind::kStaylessProbabilistic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decision);
    LoadResult r = Compile(
        ShopWithOpen(c.decision.empty() ? "        description: d\n" : "        decision: " + c.decision + "\n"));
    ASSERT_TRUE(FindingsOf(r).empty()) << issue::Join(r.Issues);
    EXPECT_EQ(OpenOf(r).EventSelectorKind, c.want);
    EXPECT_EQ(OpenOf(r).DecisionAuthored, c.decision);
  }

  LoadResult r = Compile(ShopWithOpen("        decision: random\n"));
  EXPECT_EQ(FindingsOf(r), (std::vector<Finding>{{"A0126", "machine \"Shop\".Open",
                                                  "machine \"Shop\", state \"Open\": invalid decision \"random\""}}));
  EXPECT_TRUE(r.Holes);
}

// Without events, the expansion gives the state a single row with the single weight 1.0, so
// staying is the one outcome. PassiveOnEntry is set although the document does not write it.
TEST(ConvertState, TerminalStatesAlwaysStayAndRefuseEventsOrRows) {
  LoadResult r = Compile(ShopWithOpen("        terminal: true\n"));
  ASSERT_TRUE(FindingsOf(r).empty()) << issue::Join(r.Issues);
  const model::State& open = OpenOf(r);
  EXPECT_TRUE(open.Terminal);
  EXPECT_TRUE(open.PassiveOnEntry);
  EXPECT_EQ(open.Probabilities.Rows, (std::vector<model::ProbabilityDistribution>{{1.0}}));
  EXPECT_FALSE(open.Probabilities.AgeKeys.has_value());

  const std::string refused =
      "machine \"Shop\", state \"Open\": terminal: true cannot be combined with explicit events or probabilities (it "
      "already expands to an absorbing state)";
  // The row [[1]] equals what the expansion produces and is still refused: the rule looks at
  // whether the key is written, not at its weights.
  for (const std::string body : {"        terminal: true\n        events: [{name: go}]\n",
                                 "        terminal: true\n        probabilities: [[1]]\n"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(FindingsOf(Compile(ShopWithOpen(body))),
              (std::vector<Finding>{{"A0121", "machine \"Shop\".Open", refused}}));
  }
}

TEST(ConvertState, RowsAreNormalisedExactlyAndNotedWhenReshaped) {
  struct Case {
    std::string rows;
    std::vector<model::ProbabilityDistribution> want;
    std::vector<std::string> notes;  // codes on row 0
  };
  // Rows are compared as exact doubles, so `want` repeats the arithmetic instead of a rounded
  // literal. A sum above 1 is scaled: [2, 2] sums to 4 and becomes 0.5 each. Small drift draws no
  // note: 0.995 + 0.004 is 0.999. [0, 0.8, 0] and [0, 1, 0] end up equal, but the second needed no
  // change and so has no notes.
  const Case cases[] = {
      // The shortfall goes to the first largest weight, so its sum comes out as 0.3 + 0.4.
      {"[[0.3, 0.3]]", {{0.3 + (1 - (0.3 + 0.3)), 0.3}}, {"C0302"}},
      {"[[2, 2]]", {{0.5, 0.5}}, {"C0302"}},
      {"[[0.995, 0.004]]", {{0.995 + (1 - (0.995 + 0.004)), 0.004}}, {}},
      {"[[0, 0.8, 0]]", {{0, 1, 0}}, {"C0302", "C0303"}},
      {"[[0, 1, 0]]", {{0, 1, 0}}, {}},
      // Written one weight per row, the weights form one row.
      {"[[0.2], [0.8]]", {{0.2, 0.8}}, {}},
      {"{0: [1], 5: [1]}", {{1.0}, {1.0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    LoadResult r = Compile(ShopWithOpen("        probabilities: " + c.rows + "\n"));
    std::vector<std::string> notes;
    for (const Finding& f : FindingsOf(r)) {
      EXPECT_EQ(std::get<1>(f), "machine \"Shop\".Open.probabilities[0]");
      notes.push_back(std::get<0>(f));
    }
    EXPECT_EQ(notes, c.notes);
    // Reshaping is a note, not an error, so the machine must still be there for OpenOf.
    ASSERT_FALSE(r.Holes);
    EXPECT_EQ(OpenOf(r).Probabilities.Rows, c.want);
  }

  LoadResult r = Compile(ShopWithOpen("        probabilities: [[0.3, 0.3]]\n"));
  EXPECT_EQ(std::get<2>(FindingsOf(r).at(0)),
            "machine \"Shop\", state \"Open\", probability row 0: weights sum to 0.6, so renormalizing them to 1.0 "
            "materially reshapes the distribution");
  // Authored keeps the weights from before normalisation: 0.3 and 0.3 here, beside about 0.7 and
  // 0.3 in Rows.
  EXPECT_EQ(OpenOf(r).Probabilities.Authored, (std::vector<model::ProbabilityDistribution>{{0.3, 0.3}}));
}

TEST(ConvertState, RowAndAgeKeyProblemsAreErrorsAtTheirPaths) {
  struct Case {
    std::string rows;
    std::vector<Finding> want;
  };
  const std::string row0 = "machine \"Shop\".Open.probabilities[0]";
  const std::string row1 = "machine \"Shop\".Open.probabilities[1]";
  // The limit is on the sum: 0.4 is an error where 0.6 in the test above is only a note. The sign
  // is judged separately, as 0.5 + 0.5 - 0.1 is 0.9 and would pass the limit. Row problems carry
  // the row's path, age-key problems the state's. An empty mapping fails for lack of key 0.
  const Case cases[] = {
      {"[[0.2, 0.2]]",
       {{"C0300", row0, "machine \"Shop\", state \"Open\", probability row 0 sums to 0.4 (must be >= 0.5)"}}},
      {"[[0.5, 0.5], []]",
       {{"C0300", row1, "machine \"Shop\", state \"Open\", probability row 1 sums to 0 (must be >= 0.5)"}}},
      {"[[0.5, 0.5, -0.1]]",
       {{"C0301", row0,
         "machine \"Shop\", state \"Open\", probability row 0: entry 2 is negative (-0.1); probabilities must be >= "
         "0"}}},
      // A weight that is no number would leave no usable row once normalised.
      {"[[.nan, 1]]",
       {{"C0300", row0, "machine \"Shop\", state \"Open\", probability row 0 sums to NaN (must be >= 0.5)"}}},
      {"[[.inf, 1]]",
       {{"C0300", row0, "machine \"Shop\", state \"Open\", probability row 0 sums to +Inf (must be >= 0.5)"}}},
      {"{0: [1], 5: [1], 5: [1]}",
       {{"C0310", "machine \"Shop\".Open",
         "machine \"Shop\", state \"Open\": probability age keys must be strictly increasing, got 5 after 5"}}},
      {"{1: [1], 3: [1]}",
       {{"C0309", "machine \"Shop\".Open",
         "machine \"Shop\", state \"Open\": keyed probabilities must include age key 0 (the row that applies from "
         "age 0)"}}},
      {"{}",
       {{"C0309", "machine \"Shop\".Open",
         "machine \"Shop\", state \"Open\": keyed probabilities must include age key 0 (the row that applies from "
         "age 0)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    LoadResult r = Compile(ShopWithOpen("        probabilities: " + c.rows + "\n"));
    EXPECT_EQ(FindingsOf(r), c.want);
    EXPECT_TRUE(r.Holes);
    // One bad row in Open is enough to drop Shop, although Closed has no problem.
    EXPECT_EQ(r.Config->GetStateMachine("Shop"), nullptr);
  }
}

TEST(ConvertState, EventsKeepTheirOrderAndRefuseEmptyAndRepeatedNames) {
  LoadResult r = Compile(ShopWithOpen(R"(        events:
          - {name: sell, conditions: [{field: cash, operator: atLeast, value: 1}]}
          - {name: close}
        probabilities: [[0.5, 0.25, 0.25]]
        dwell: {dist: uniform, min: 2, max: 5}
)"));
  ASSERT_TRUE(FindingsOf(r).empty()) << issue::Join(r.Issues);
  const model::State& open = OpenOf(r);
  ASSERT_EQ(open.Events.size(), 2u);
  EXPECT_EQ(open.Events[0].Name, "sell");
  EXPECT_EQ(open.Events[0].Conditions.size(), 1u);
  EXPECT_EQ(open.Events[1].Name, "close");
  ASSERT_TRUE(open.Dwell.has_value());
  const auto* dwell = std::get_if<model::StaticDwell>(&*open.Dwell);
  ASSERT_NE(dwell, nullptr);
  EXPECT_EQ(dwell->Kind, model::DwellKind::kUniform);
  EXPECT_EQ(dwell->Min, 2);
  EXPECT_EQ(dwell->Max, 5);
  // ConvertState leaves Index to its caller, so this checks the numbering in ConvertStates: Open
  // is written first and gets 0, Closed follows at 1.
  EXPECT_EQ(open.Index, 0);
  EXPECT_EQ(r.Config->GetStateMachine("Shop")->States[1].Name, "Closed");

  // The second `sell` also has a condition on an unknown field, yet only its repeated name is
  // reported: a refused event's conditions add no findings. `buy` is a new name, so both of its
  // conditions are judged.
  LoadResult bad = Compile(ShopWithOpen(R"(        events:
          - {name: sell}
          - {name: ""}
          - {name: sell, conditions: [{field: nope, operator: is, value: 1}]}
          - {name: buy, conditions: [{field: nope, operator: is, value: 1}, {field: cash, operator: over, value: 1}]}
        dwell: {dist: fixed}
)"));
  // The dwell finding comes first although dwell is written last: findings follow the order of
  // conversion, which takes dwell before events, not the order of the keys.
  const std::vector<Finding> want = {
      {"W2301", "machine \"Shop\".Open", "machine \"Shop\", state \"Open\": dwell dist \"fixed\" requires value"},
      {"A0105", "machine \"Shop\".Open", "machine \"Shop\", state \"Open\": event name is empty"},
      {"A0106", "machine \"Shop\".Open.sell", "machine \"Shop\", state \"Open\": duplicate event name \"sell\""},
      // Condition failures reach the machine behind the event's context, each behind its own.
      {"D0410", "machine \"Shop\".Open.buy.condition[0]",
       "machine \"Shop\", state \"Open\", event \"buy\": condition on field \"nope\": unknown field \"nope\": machine "
       "\"Shop\" declares no such field"},
      {"D0400", "machine \"Shop\".Open.buy.condition[1]",
       "machine \"Shop\", state \"Open\", event \"buy\": condition on field \"cash\": unsupported operator \"over\" "
       "for "
       "condition on \"cash\""},
  };
  EXPECT_EQ(FindingsOf(bad), want);
}

// A repeat is found whatever the number of events: a short list is scanned, a long one is not.
TEST(ConvertState, RepeatedEventNamesAreFoundInShortAndLongLists) {
  for (int distinct : {2, 40}) {
    SCOPED_TRACE(distinct);
    std::string events = "        events:\n";
    for (int e = 0; e < distinct; ++e) events += "          - {name: e" + std::to_string(e) + "}\n";
    LoadResult clean = Compile(ShopWithOpen(events));
    ASSERT_TRUE(FindingsOf(clean).empty()) << issue::Join(clean.Issues);
    EXPECT_EQ(OpenOf(clean).Events.size(), static_cast<size_t>(distinct));

    // With 2 distinct names the list is now e0, e1, e1, an empty name, e1. Each further e1 is
    // reported again, and the empty name between them neither ends the search nor counts as a
    // repeat.
    events += "          - {name: e1}\n          - {name: \"\"}\n          - {name: e1}\n";
    const Finding repeat{"A0106", "machine \"Shop\".Open.e1",
                         "machine \"Shop\", state \"Open\": duplicate event name \"e1\""};
    const Finding empty{"A0105", "machine \"Shop\".Open", "machine \"Shop\", state \"Open\": event name is empty"};
    EXPECT_EQ(FindingsOf(Compile(ShopWithOpen(events))), (std::vector<Finding>{repeat, empty, repeat}));
  }
}

}  // namespace
}  // namespace ot::load
