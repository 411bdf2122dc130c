/*
 * Tests both policy passes. The conversion test decodes YAML and calls ConvertPolicyTables
 * directly, so it can inspect the raw matrices before linking consumes them. The linking tests
 * build a small scenario as text, run the full Compile, and compare the complete list of findings,
 * so an extra finding fails a test as surely as a missing one.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/yaml/parse.h"
#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/model/authoring/policy_table.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"

namespace ot::load {
namespace {

using testing::Compile;
using testing::Finding;
using testing::FindingLines;
using testing::FindingsOf;

// Each policy of zeta shows one outcome: a and b fail in a row, c in its age keys, d for having no
// rows, and e passes with a warning.
TEST(ConvertPolicyTables, ChecksEveryPolicyAndRegistersTablesThatHaveAny) {
  Result<yaml::Document> doc = yaml::Parse(R"(zeta:
  policies:
    a: [[0.5, -1]]
    b: [[0.1, 0.2]]
    c: {5: [1], 10: [1]}
    d: []
    e: {0: [1, 1], 10: [0, 1]}
empty: {policies: {}}
)");
  ASSERT_TRUE(doc);
  std::map<std::string, authoring::RawPolicyTable> tables;
  ASSERT_TRUE(authoring::DecodePolicyTables(*doc->root().content[0], tables).ok());
  model::Config cfg;
  issue::Warnings warnings;
  // Only zeta is declared, so the table named empty is reported last although it sorts first.
  const std::vector<std::string> declared = {"zeta"};
  Status err = ConvertPolicyTables(tables, declared, cfg, warnings);

  // The sum for b is printed as 0.30000000000000004 because 0.1 and 0.2 are added as doubles.
  EXPECT_EQ(FindingLines(err.ok() ? std::nullopt : std::optional<Error>(err.error())),
            (std::vector<std::string>{
                "C0301  | policy_table \"zeta\", policy \"a\", row 0: entry 1 is negative (-1); probabilities must be "
                ">= 0",
                "C0305  | policy_table \"zeta\", policy \"b\", row 0 sums to 0.30000000000000004 (must be >= 0.5)",
                "C0309  | policy_table \"zeta\", policy \"c\": keyed probabilities must include age key 0 (the row "
                "that applies from age 0)",
                "H0808  | policy_table \"zeta\", policy \"d\": no probability rows",
                "H0807  | policy_table \"empty\": no policies defined",
            }));
  // Only row 0 of e warns: its weights sum to 2, while row 1, [0, 1], already sums to 1.
  EXPECT_EQ(FindingLines(warnings),
            (std::vector<std::string>{"C0302  | policy_table \"zeta\", policy \"e\", row 0: weights sum to 2, so "
                                      "renormalizing them to 1.0 materially reshapes the distribution"}));
  // The table with problems is still registered; failed rows are emptied, failed policies left out.
  ASSERT_EQ(cfg.PolicyTables.size(), 1u);
  EXPECT_EQ(cfg.PolicyTableIndex.at("zeta"), 0);
  const model::PolicyTable& zeta = cfg.PolicyTables[0];
  EXPECT_EQ(zeta.PolicyOrder, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // The three are a, b and e; c and d failed as a whole, yet PolicyOrder above still lists all
  // five.
  EXPECT_EQ(zeta.RawPolicies.size(), 3u);
  EXPECT_TRUE(zeta.RawPolicies.at("a").Rows.at(0).empty());
  // Authored keeps the weights as written, although the working row was emptied.
  EXPECT_EQ(zeta.RawPolicies.at("a").Authored.at(0), (std::vector<double>{0.5, -1}));
  const model::AgeMatrix& e = zeta.RawPolicies.at("e");
  // Row 0 was divided by its sum of 2; row 1 is unchanged.
  EXPECT_EQ(e.Rows, (std::vector<model::ProbabilityDistribution>{{0.5, 0.5}, {0, 1}}));
  EXPECT_EQ(e.AgeKeys, (std::vector<int64_t>{0, 10}));
}

// A cow whose Grazing state draws from the table appetite through its taxonomy field size.
struct Binding {
  // The options run against alphabetical order, so a layout by sorted policy name would fail the
  // layout test.
  std::string taxonomy = "size: {options: [b, a]}";
  // Text() puts this string at a six-space indent and grazing at eight. Only the first line gets
  // that indent, so each further line, here and in an override, must carry its own.
  std::string policies = "a: [[0.5, 0.5]]\n      b: {0: [0.2, 0.8], 10: [1, 0]}";
  std::string grazing = "events: [{name: eat}]\n        policy_table: appetite\n        policy_field: size";

  // The fields are fixed: size is the taxonomy field that valid bindings name, and hunger is a
  // counter that gives the refusal cases a field of the wrong kind.
  std::string Text() const {
    return "taxonomy:\n  " + taxonomy + "\npolicy_tables:\n  appetite:\n    policies:\n      " + policies +
           "\nstate_machines:\n  Cow:\n    fields:\n      taxonomy: [{name: size}]\n      counters: [{name: "
           "hunger}]\n    states:\n      Grazing:\n        " +
           grazing + "\n";
  }
};

TEST(LinkPolicyTables, LaysTheTableOutInTheTaxonomysValueOrder) {
  LoadResult r = Compile(Binding{}.Text());
  ASSERT_TRUE(FindingsOf(r).empty()) << issue::Join(r.Issues);
  const model::PolicyTable& table = r.Config->PolicyTables.at(0);
  EXPECT_EQ(table.PolicyNames, (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(table.Policies.size(), 2u);
  // Slot 0 belongs to b, the first option, with its rows for ages 0 and 10. Grazing has one event,
  // so each row holds two weights.
  EXPECT_EQ(table.Policies[0].Rows, (std::vector<model::ProbabilityDistribution>{{0.2, 0.8}, {1, 0}}));
  EXPECT_EQ(table.Policies[0].AgeKeys, (std::vector<int64_t>{0, 10}));
  EXPECT_EQ(table.Policies[1].Rows, (std::vector<model::ProbabilityDistribution>{{0.5, 0.5}}));
  // Layout moves the matrices out and drops the authored form, so both raw members end up empty.
  EXPECT_TRUE(table.RawPolicies.empty());
  EXPECT_TRUE(table.PolicyOrder.empty());

  const model::StateMachine* cow = r.Config->GetStateMachine("Cow");
  ASSERT_NE(cow, nullptr);
  const model::State& grazing = cow->States.at(0);
  ASSERT_TRUE(grazing.Policy.has_value());
  EXPECT_EQ(grazing.Policy->TableIdx, 0);
  // The index is followed to the field's name, so the test does not depend on where size stands
  // among the fields.
  EXPECT_EQ(cow->Fields.at(static_cast<size_t>(grazing.Policy->FieldIdx)).Name, "size");
  EXPECT_EQ(grazing.Policy->Reads, model::kConditionDefaultReads);
}

// Each case overrides some members of Binding and leaves the others at their valid defaults, so
// the expected findings come from the overridden part.
TEST(LinkPolicyTables, RefusesBindingsThatCannotDrawAPolicy) {
  const std::string at = "machine \"Cow\".Grazing";
  const std::string who = "machine \"Cow\", state \"Grazing\": ";
  struct Case {
    Binding binding;
    std::vector<Finding> want;
  };
  // The cases also pin the order of the checks. The one with the field sise has probabilities too,
  // but reports only the unknown field, because the lookup comes first. In the taxonomy case the
  // options are a, b, c and the policies a, b, d, so c is missing and d is stray. In the last case
  // two events call for three columns: row 0 of policy b has them and passes, and the three rows
  // with two columns are each reported.
  const Case cases[] = {
      {{.grazing = "policy_table: appetite"}, {{"H0809", at, who + "policy_table specified without policy_field"}}},
      {{.grazing = "policy_field: size"}, {{"H0809", at, who + "policy_field specified without policy_table"}}},
      {{.grazing = "policy_table: nope"}, {{"H0810", at, who + "policy_table \"nope\" not found"}}},
      {{.grazing = "probabilities: [[1]]\n        policy_table: appetite\n        policy_field: sise"},
       {{"H0811", at, who + "policy_field \"sise\" not found"}}},
      {{.grazing = "probabilities: [[1]]\n        policy_table: appetite\n        policy_field: size"},
       {{"H0812", at, who + "cannot specify both probabilities and policy_table"}}},
      // The terminal expansion gives the state a row of its own.
      {{.policies = "a: [[1]]\n      b: [[1]]",
        .grazing = "terminal: true\n        policy_table: appetite\n        policy_field: size"},
       {{"H0812", at, who + "cannot specify both probabilities and policy_table"}}},
      {{.grazing = "policy_table: appetite\n        policy_field: hunger"},
       {{"H0805", at, who + "policy_field \"hunger\" must be a taxonomy field"}}},
      {{.taxonomy = "size: {options: [a, b, c]}", .policies = "a: [[1, 0]]\n      b: [[1, 0]]\n      d: [[1, 0]]"},
       {{"C0306", at,
         who + "policy_table \"appetite\" has no policy for taxonomy value \"c\" (from taxonomy \"size\")"},
        {"C0307", at,
         who + "policy_table \"appetite\" has a policy for \"d\", which is not a value of taxonomy \"size\""}}},
      {{.policies = "a: [[0.5, 0.5], [1, 0]]\n      b: [[1, 0, 0], [1, 0]]",
        .grazing = "events: [{name: eat}, {name: sleep}]\n        policy_table: appetite\n        policy_field: size"},
       {{"C0308", at, who + "policy_table \"appetite\", policy \"a\", row 0 has 2 columns, want 3 (stay + 2 events)"},
        {"C0308", at, who + "policy_table \"appetite\", policy \"a\", row 1 has 2 columns, want 3 (stay + 2 events)"},
        {"C0308", at, who + "policy_table \"appetite\", policy \"b\", row 1 has 2 columns, want 3 (stay + 2 events)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binding.grazing);
    LoadResult r = Compile(c.binding.Text());
    EXPECT_EQ(FindingsOf(r), c.want);
    EXPECT_TRUE(r.Holes);
    // An error stops linking before layout, so the table is still registered but has no laid-out
    // policies.
    EXPECT_TRUE(r.Config->PolicyTables.at(0).Policies.empty());
  }
}

// Two machines bind one table through their own taxonomies.
std::string TwoBindings(const std::string& second_taxonomy) {
  return R"(taxonomy:
  size: {options: [b, a]}
  )" + second_taxonomy +
         R"(
policy_tables:
  appetite:
    policies:
      a: [[0.9, 0.1]]
      b: [[0.1, 0.9]]
state_machines:
  Cow:
    fields: {taxonomy: [{name: size}]}
    states:
      Grazing: {events: [{name: eat}], policy_table: appetite, policy_field: size}
  Goat:
    fields: {taxonomy: [{name: kind}]}
    states:
      Browsing: {events: [{name: eat}], policy_table: appetite, policy_field: kind}
)";
}

TEST(LinkPolicyTables, OneTableBoundThroughTaxonomiesOfDifferentValueOrderIsRefused) {
  // Laid out in one order, the table would give a goat of kind a the policy of b.
  LoadResult r = Compile(TwoBindings("kind: {options: [a, b]}"));
  // Cow's binding comes first and sets the order [b, a], so the finding falls on Goat. In that
  // order slot 0 holds [0.1, 0.9], while a goat of kind a should draw [0.9, 0.1].
  EXPECT_EQ(FindingsOf(r),
            (std::vector<Finding>{
                {"H0813", "machine \"Goat\".Browsing",
                 "machine \"Goat\", state \"Browsing\": policy_table \"appetite\" is bound through taxonomy \"kind\" "
                 "here but through taxonomy \"size\" elsewhere, whose values stand in another order; bind the table "
                 "through taxonomies that list its values in the same order"}}));
  EXPECT_TRUE(r.Holes);

  // The same values in the same order draw the same policies, whichever taxonomy holds them.
  LoadResult same = Compile(TwoBindings("kind: {options: [b, a]}"));
  // The taxonomy names differ, but the value lists are equal, so the reorder check lets the second
  // binding pass.
  ASSERT_TRUE(FindingsOf(same).empty()) << issue::Join(same.Issues);
  EXPECT_EQ(same.Config->PolicyTables.at(0).PolicyNames, (std::vector<std::string>{"b", "a"}));
  // Sharing the table does not merge the bindings: Goat's state has a policy of its own.
  EXPECT_TRUE(same.Config->GetStateMachine("Goat")->States.at(0).Policy.has_value());
}

}  // namespace
}  // namespace ot::load
