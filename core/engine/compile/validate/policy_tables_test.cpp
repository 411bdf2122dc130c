/*
 * Tests the policy table rules from two sides: scenario texts taken through the loader, and a
 * built config damaged in memory. Both start from Goats(), keep the issues matching kPolicyCodes
 * and compare them as vectors, so order and number count as well as content. The second test
 * compiles once and damages a fresh copy for each case.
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

// Works as a prefix: the cases below expect H0806 through it.
const std::vector<std::string> kPolicyCodes = {"H08"};

// Goats whose size (a three-value taxonomy) picks the policy of the appetite table in force
// while grazing and resting; `actions` are the actions of Grazing's event eat.
std::string Goats(const std::string& actions, const std::string& more_tables = "") {
  return "type: ostrel_scenario\n"
         "name: goats\n"
         "taxonomy:\n"
         "  size: {options: [a, b, c]}\n"
         "policy_tables:\n"
         "  appetite:\n"
         "    policies: {a: [[0.5, 0.5]], b: [[0.5, 0.5]], c: [[0.5, 0.5]]}\n" +
         more_tables +
         "state_machines:\n"
         "  Goat:\n"
         "    init_state: Grazing\n"
         "    fields:\n"
         "      taxonomy: [{name: size}]\n"
         "      counters: [{name: meals}]\n"
         "    states:\n"
         "      Grazing:\n"
         "        policy_table: appetite\n"
         "        policy_field: size\n"
         "        events:\n"
         "          - name: eat\n"
         "            actions: [" +
         actions +
         "]\n"
         "      Resting: {events: [{name: eat}], policy_table: appetite, policy_field: size}\n";
}

TEST(PolicyTables, ScenariosTheLoaderAccepts) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<Located> want;
  };
  const std::string out_of_range =
      "machine \"Goat\": update set of %d into policy-bound taxonomy field \"size\" is out of range [0, 3) for "
      "taxonomy \"size\" (would drive the policy index out of bounds at runtime)";
  // Size has three values, so 0 to 2 are valid: of the writes 3, 2 and -1, the first and last are
  // reported. That makes two issues, not four, because the check gathers bound fields in a set.
  // The unused table stays empty on both sides, 0 policies and 0 names, so it raises no length
  // mismatch.
  const Case cases[] = {
      {"a table no state binds",
       Goats("", "  unused: {policies: {a: [[1]]}}\n"),
       {Want(rulePolicyTableNilPolicies, "", 0, {"policy_table \"unused\" (index 1)"})}},
      {"literal sets of the bound field outside its taxonomy, each judged once although two states bind it",
       Goats("{type: update, field: size, operator: set, value: 3}, "
             "{type: update, field: size, operator: set, value: 2}, "
             "{type: update, field: size, operator: set, value: -1}"),
       {{"H0806", issue::Severity::kError, "sm=Goat", 9, printfmt::Sprintf(out_of_range, 3)},
        {"H0806", issue::Severity::kError, "sm=Goat", 9, printfmt::Sprintf(out_of_range, -1)}}},
      {"adds and other fields are not judged",
       Goats("{type: update, field: size, operator: add, value: 4}, "
             "{type: update, field: meals, operator: set, value: 7}"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string loader_errors;
    EXPECT_EQ(testing::Only(testing::ValidatedAt(c.text, loader_errors), kPolicyCodes), c.want);
    // Without this, a text the loader refused could pass a case that expects no issues.
    EXPECT_EQ(loader_errors, "");
  }
}

// The loader never builds inconsistent tables or bindings; a config changed after the build
// shows that the checks still catch them rather than letting the run index out of bounds.
TEST(PolicyTables, TablesAndBindingsBrokenAfterTheBuild) {
  std::string loader_errors;
  const load::LoadResult loaded = load::testing::Compile(Goats(""));
  ASSERT_NE(loaded.Config, nullptr);
  ASSERT_EQ(issue::Join(issue::ErrorIssues(loaded.Issues)), "");
  const std::string appetite = "policy_table \"appetite\" (index 0)";
  const std::string grazing = "machine \"Goat\" state \"Grazing\" policy binding";
  const std::string at_grazing = "sm=Goat|state=Grazing";
  struct Case {
    std::string name;
    std::function<void(model::Config&)> change;
    std::vector<Located> want;
  };
  // The count is captured by value because the returned function runs after this call has ended.
  // Just the policies are resized; the three names stay.
  const auto policy_count = [](size_t n) {
    return [n](model::Config& cfg) { cfg.PolicyTables[0].Policies.resize(n); };
  };
  // With 2 policies the table check reports 2 against 3 names once, then the binding check reports
  // 2 < 3 for Grazing and again for Resting. With 5, the lengths still differ but 5 < 3 is false,
  // so the bindings pass.
  const Case cases[] = {
      {"fewer policies than names and than taxonomy values, for each binding",
       policy_count(2),
       {Want(rulePolicyTableLengthMismatch, "", 0, {appetite, int64_t{2}, int64_t{3}}),
        Want(rulePolicyTableUndersized, at_grazing, 0, {grazing, int64_t{2}, "size", int64_t{3}}),
        Want(rulePolicyTableUndersized, "sm=Goat|state=Resting", 0,
             {"machine \"Goat\" state \"Resting\" policy binding", int64_t{2}, "size", int64_t{3}})}},
      {"more policies than taxonomy values are fine, names aside",
       policy_count(5),
       {Want(rulePolicyTableLengthMismatch, "", 0, {appetite, int64_t{5}, int64_t{3}})}},
      {"an index entry too many",
       [](model::Config& cfg) { cfg.PolicyTableIndex["ghost"] = 1; },
       {Want(rulePolicyTableIndexLengthMismatch, "", 0, {int64_t{2}, int64_t{1}})}},
      {"both binding indices out of range: table first, no size check",
       [](model::Config& cfg) {
         // One table exists, so index 1 is just past the end, and -1 falls below the range. Either
         // one makes the check skip Grazing's size comparison.
         cfg.StateMachines[0].States[0].Policy->TableIdx = 1;
         cfg.StateMachines[0].States[0].Policy->FieldIdx = -1;
         // Shrinking both lists keeps their lengths equal, so no mismatch appears, while Resting's
         // intact binding still shows the table as too small.
         cfg.PolicyTables[0].Policies.resize(2);
         cfg.PolicyTables[0].PolicyNames.resize(2);
       },
       {Want(rulePolicyBindingOutOfRange, at_grazing, 0, {grazing, "TableIdx", int64_t{1}, int64_t{1}}),
        Want(rulePolicyBindingOutOfRange, at_grazing, 0,
             {grazing, "FieldIdx", int64_t{-1}, static_cast<int64_t>(loaded.Config->StateMachines[0].Fields.size())}),
        Want(rulePolicyTableUndersized, "sm=Goat|state=Resting", 0,
             {"machine \"Goat\" state \"Resting\" policy binding", int64_t{2}, "size", int64_t{3}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy keeps one case's damage out of the next.
    model::Config cfg = *loaded.Config;
    c.change(cfg);
    std::vector<Located> found;
    // Calls the validator directly on the changed config, since compiling the text again would
    // rebuild sound tables.
    for (const issue::ValidationIssue& i : ValidateConfig(cfg, nullptr, false)) {
      found.push_back({std::string(i.Rule->Code), i.Rule->Severity, i.Path, i.Position.Line, i.Message});
    }
    EXPECT_EQ(testing::Only(found, kPolicyCodes), c.want);
  }
}

}  // namespace
}  // namespace ot::validate
