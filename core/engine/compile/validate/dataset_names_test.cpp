/*
 * Feeds small YAML scenarios to the validator and compares the findings that come back, as whole
 * lists, with the expected ones, so a missing, extra or misplaced finding fails the test. Machines
 * and Fields assemble the scenario text, and Want assembles an expected finding from the rule
 * itself. The table-driven test covers which names clash and which pass. The second test pins the
 * order of the steps and the literal wording, which Want cannot do because it formats from the
 * rule's own template.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/compile/validate/validate_test_util.h"

namespace ot::validate {
namespace {

using testing::Finding;

// A finding of `rule` at the path key, its template filled with `args`.
Finding Want(const issue::Rule& rule, std::string path, std::vector<printfmt::Arg> args) {
  // The text comes from the rule's Description, so rewording a rule leaves these expectations
  // passing. The arguments must stand in the order the check hands them to Report, for example
  // machine, table and then the phrase saying what the table takes.
  return {std::string(rule.Code), std::move(path), printfmt::Sprintf(rule.Description, args)};
}

// A scenario of the given machines, each seeded in one terminal state, written as
// `name: {extra}`.
std::string Machines(const std::vector<std::pair<std::string, std::string>>& machines) {
  std::string text = "type: ostrel_scenario\nname: naming\nstate_machines:\n";
  // A vector of pairs keeps the machines in the order given. The collision case depends on that,
  // since the first machine to produce a table name is the one the others are reported against.
  for (const auto& [name, extra] : machines) {
    // The name lands inside a double-quoted YAML scalar, where a backslash starts an escape. The
    // C++ literal "a\\\\b" therefore writes a\\b into the scenario and loads as a\b. The extra
    // text has to bring its own four-space indentation and closing newline, or it would break the
    // next machine's entry.
    text += "  \"" + name + "\":\n    spawn: {seed: 1}\n    init_state: Idle\n    states: {Idle: {terminal: true}}\n" +
            extra;
  }
  return text;
}

// The argument is the inside of a flow list, such as "{name: turn}, {name: turns}". The closing
// newline lets a caller append another block, as the leading-column case does with its reference
// line.
std::string Fields(const std::string& names) { return "    fields:\n      counters: [" + names + "]\n"; }

// The check passes its whole key list to every finding, so this must hold the same keys in the
// same order as the validator's list. It prints as [_from _limit _state].
const printfmt::Arg::List kControlKeys = {"_from", "_limit", "_state"};

struct Case {
  std::string name;
  std::string text;
  // Findings in the order they are reported. An empty list means that the names in the scenario
  // must be accepted.
  std::vector<Finding> want;
};

// Near misses sit beside the clashing names to mark where a rule stops. "_State" passes because
// control keys compare exactly, while "Turn" is caught because column names compare by case
// folding. "snapshot" passes because it lacks the underscore of the prefix, and "a.b" because a
// dot is refused only when the whole name is "." or "..". The slot "turn" exports as turn_id and
// so is free, and a layer may be called instance_id because layers are matched against turn alone.
TEST(DatasetNames, EachCheckRaisesItsRuleAtTheElement) {
  // Two cases need care when edited. "snapshot_/x" breaks two rules, and its file-name finding
  // comes first because the check tests that before the table name. The NUL names are built with
  // explicit lengths, 7 for "sm=nul\0" and 4 for "nul\0", since a string made from the bare
  // literal would end before the NUL.
  const Case cases[] = {
      {"field named as a control key, case-sensitively",
       Machines({{"Shop", Fields("{name: _state}, {name: _State}, {name: state}, {name: _limit}")}}),
       {Want(ruleReservedFieldName, "sm=Shop|field=_state", {"Shop", "_state", kControlKeys}),
        Want(ruleReservedFieldName, "sm=Shop|field=_limit", {"Shop", "_limit", kControlKeys})}},
      {"machine named as a reserved table",
       Machines({{"Event Log", ""}, {"DECISION_LOG", ""}}),
       {Want(ruleReservedMachineName, "sm=Event Log", {"Event Log", "event_log", "the name of the event_log table"}),
        Want(ruleReservedMachineName, "sm=DECISION_LOG",
             {"DECISION_LOG", "decision_log", "the name of the decision_log table"})}},
      {"machine named with the snapshot prefix",
       Machines({{"Snapshot_Daily", ""}, {"snapshot", ""}, {"Snapshot Weekly", ""}}),
       {Want(ruleReservedMachineName, "sm=Snapshot_Daily",
             {"Snapshot_Daily", "snapshot_daily", "the snapshot_ prefix of the snapshot tables"}),
        Want(ruleReservedMachineName, "sm=Snapshot Weekly",
             {"Snapshot Weekly", "snapshot_weekly", "the snapshot_ prefix of the snapshot tables"})}},
      {"colliding machines are reported against the first",
       Machines({{"Big Cat", ""}, {"big_cat", ""}, {"BIG CAT", ""}}),
       {Want(ruleCollidingMachineNames, "sm=big_cat", {"big_cat", "big_cat", "Big Cat"}),
        Want(ruleCollidingMachineNames, "sm=BIG CAT", {"BIG CAT", "big_cat", "Big Cat"})}},
      {"machine names that cannot name files",
       // Names as written in YAML: escapes make a tab and a NUL.
       Machines({{"a/b", ""},
                 {"a\\\\b", ""},
                 {"..", ""},
                 {".", ""},
                 {"tab\\there", ""},
                 {"nul\\0", ""},
                 {"a.b", ""},
                 {"snapshot_/x", ""}}),
       {Want(ruleUnsafeMachineName, "sm=a/b", {"a/b", "holds a path separator"}),
        Want(ruleUnsafeMachineName, "sm=a\\b", {"a\\b", "holds a path separator"}),
        Want(ruleUnsafeMachineName, "sm=..", {"..", "is \"..\""}),
        Want(ruleUnsafeMachineName, "sm=.", {".", "is \".\""}),
        Want(ruleUnsafeMachineName, "sm=tab\there", {"tab\there", "holds a NUL or control character"}),
        Want(ruleUnsafeMachineName, std::string("sm=nul\0", 7),
             {std::string("nul\0", 4), "holds a NUL or control character"}),
        Want(ruleUnsafeMachineName, "sm=snapshot_/x", {"snapshot_/x", "holds a path separator"}),
        Want(ruleReservedMachineName, "sm=snapshot_/x",
             {"snapshot_/x", "snapshot_/x", "the snapshot_ prefix of the snapshot tables"})}},
      {"punctuation other than a space is kept", Machines({{"Shop-Item", ""}, {"shop item", ""}}), {}},
      {"fields and reference slots exporting as leading columns",
       Machines({{"Cat", ""},
                 {"Shop", Fields("{name: Turn}, {name: instance_ID}, {name: turns}, {name: Retired_Turn}") +
                              "    reference: [{name: Instance, entity: Cat}, {name: turn, entity: Cat}]\n"}}),
       {Want(ruleLeadingColumnName, "sm=Shop|field=Turn",
             {R"(machine "Shop" field "Turn")", "Turn", "turn", "the Shop tables"}),
        Want(ruleLeadingColumnName, "sm=Shop|field=instance_ID",
             {R"(machine "Shop" field "instance_ID")", "instance_ID", "instance_id", "the Shop tables"}),
        Want(ruleLeadingColumnName, "sm=Shop|field=Retired_Turn",
             {R"(machine "Shop" field "Retired_Turn")", "Retired_Turn", "retired_turn", "the Shop tables"}),
        Want(ruleLeadingColumnName, "sm=Shop|reference=Instance",
             {R"(machine "Shop" reference "Instance")", "Instance_id", "instance_id", "the Shop tables"})}},
      {"a field folding to a leading column under Unicode case folding",
       // U+017F LATIN SMALL LETTER LONG S folds to "s".
       Machines({{"Shop", Fields("{name: \"in\u017ftance_id\"}")}}),
       {Want(ruleLeadingColumnName, "sm=Shop|field=in\u017ftance_id",
             {"machine \"Shop\" field \"in\u017ftance_id\"", "in\u017ftance_id", "instance_id", "the Shop tables"})}},
      {"environment layers named turn",
       "environment:\n  type: grid2d\n  size: [2, 2]\n  layers:\n    TURN: {type: int}\n    instance_id: {type: "
       "int}\n" +
           Machines({{"Cat", ""}}),
       {Want(ruleLeadingColumnName, "environment=|property=layers|layer=TURN",
             {R"(environment layer "TURN")", "TURN", "turn", "the snapshot_environment table"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that one case's loader errors cannot carry over into the next.
    std::string loader_errors;
    EXPECT_EQ(testing::Validated(c.text, loader_errors), c.want);
    // Without this, a case that expects no findings could pass on a scenario that did not load
    // properly.
    EXPECT_EQ(loader_errors, "");
  }
}

// Each check walks all machines before the next check starts, so the step decides the position.
// Counter is the last machine yet its S1940 leads the list, while the field of Turnstile, the
// first machine, comes last. The codes are not sorted either: A0146 precedes A0134.
TEST(DatasetNames, StepsComeInOrderWithTheirExactTexts) {
  // One finding of each rule, listed step by step, whatever order the machines come in.
  const std::string text = Machines({{"Turnstile", Fields("{name: turn}")},
                                     {"turnstile", ""},
                                     {"Event_Log", ""},
                                     {"Counter", Fields("{name: _from}")}});
  std::string loader_errors;
  const std::vector<Finding> got = testing::Validated(text, loader_errors);
  EXPECT_EQ(loader_errors, "");
  // Spelled out instead of built with Want, so a change to a rule's code or template shows up
  // here. "Turnstile" claims the table turnstile first, which is why the finding falls on
  // "turnstile".
  const std::vector<Finding> want = {
      {"S1940", "sm=Counter|field=_from",
       R"(machine "Counter": field name "_from" is reserved as a query control key ([_from _limit _state]) and may not )"
       "name a field"},
      {"A0133", "sm=Event_Log",
       R"(machine "Event_Log": its table "event_log" takes the name of the event_log table, which the dataset reserves )"
       "for its own tables (environment, environment_edges, event_log, decision_log and every snapshot_ table); a "
       "name is compared as the dataset names the machine's table: case-insensitively (DuckDB resolves identifiers "
       "ignoring case), with a space read as an underscore and other punctuation kept; rename the machine"},
      {"A0146", "sm=turnstile",
       R"(machine "turnstile": its table "turnstile" is also the table of machine "Turnstile"; a name is compared as )"
       "the dataset names the machine's table: case-insensitively (DuckDB resolves identifiers ignoring case), with "
       "a space read as an underscore and other punctuation kept; rename one of them"},
      {"A0134", "sm=Turnstile|field=turn",
       R"(machine "Turnstile" field "turn": it exports as the column "turn", which takes the name of the turn column )"
       "leading the Turnstile tables; instance_id leads every machine table, turn every snapshot table but "
       "environment_edges and retired_turn a flushing run's retired rows, and column names are compared "
       "case-insensitively, as DuckDB compares them; rename it"},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ot::validate
