/*
 * Checks the rules on reference types, unwired self-references and min_active policies against
 * small farm scenarios. Farm builds one text with four machines and lets a case vary the actions
 * and conditions of Cow and the actions of Farm, while the policy test has a one-machine builder
 * of its own. The shared helper compares rule, path, line and arguments with what is expected. The
 * findings sit at the line of the acting or declaring machine, so the lines depend on the layout
 * of the builders.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/validate/located_test_util.h"
#include "core/engine/compile/validate/rules.h"

namespace ot::validate {
namespace {

using testing::Located;
using testing::Want;

// A common beginning and not a full code: the G0716 expected in the last test starts with it.
const std::vector<std::string> kSpawnCodes = {"G071"};

using Case = testing::LocatedCase;

void ExpectCases(const std::vector<Case>& cases) { testing::ExpectLocated(cases, kSpawnCodes); }

// A farm of seeded cows whose Grazing event calve runs `actions` (a flow list) under
// `conditions`. A Calf's farm slot takes a Farm; Barn, which declares tag as a measure where
// Cow has a counter, is what the wrong scans read.
std::string Farm(const std::string& actions, const std::string& conditions = "[]",
                 const std::string& farm_actions = "[]") {
  return "type: ostrel_scenario\n"
         "name: farm\n"
         "state_machines:\n"
         "  Farm:\n"
         "    init_state: Open\n"
         "    spawn: {seed: 1}\n"
         "    reference: [{name: keeper, entity: Cow}]\n"
         "    states:\n"
         "      Open: {events: [{name: found, actions: " +
         farm_actions +
         "}]}\n"
         "  Cow:\n"
         "    init_state: Grazing\n"
         "    spawn: {seed: 2}\n"
         "    reference: [{name: farm, entity: Farm}, {name: mate, entity: Cow}]\n"
         "    fields:\n"
         "      counters: [{name: tag}]\n"
         "    states:\n"
         "      Grazing:\n"
         "        events: [{name: calve, conditions: " +
         conditions + ", actions: " + actions +
         "}]\n"
         "  Calf:\n"
         "    init_state: Small\n"
         "    reference: [{name: farm, entity: Farm}, {name: mother, entity: Cow}]\n"
         "    states: {Small: {}}\n"
         "  Barn:\n"
         "    init_state: Standing\n"
         "    fields:\n"
         "      measures: [{name: tag}]\n"
         "    states: {Standing: {}}\n";
}

// The line of "Cow:" in the text of Farm, counted from 1; it has to follow any line added above
// Cow there.
constexpr int kCowLine = 10;
// The place text that the walker gives for an action of this event, expected as the last argument
// of the type findings.
const std::string kCalve = "state \"Grazing\" event \"calve\"";

TEST(SpawnAndReferences, ReferenceTypes) {
  // Mismatches are paired with fitting bindings in the same action or a neighbouring case:
  // `mother: self` passes, as mother takes a Cow, while `farm: self` fails in a Cow and passes in
  // a Farm. Barn's tag is a float and Cow's an int, so scanning Barn by tag breaks two rules at
  // once.
  ExpectCases({
      {"self bound into a slot of another machine; the slot's own machine binding self is fine",
       Farm("[{type: new_entity, entity: Calf, references: {farm: self, mother: self}}]", "[]",
            "[{type: new_entity, entity: Calf, references: {farm: self}}]"),
       {Want(ruleNewEntitySourceTypeMismatch, "sm=Cow", kCowLine,
             {"Cow", "Calf", "farm", "Farm", "self", "Cow", kCalve})}},
      {"a scan of the wrong machine, its match field of another type reported first",
       Farm("[{type: new_entity, entity: Calf, references: {farm: {entity: Barn, match_field: tag}}}]"),
       {Want(ruleMatchFieldTypeMismatch, "sm=Cow", kCowLine, {"tag", "Cow", "int", "Barn", "float", kCalve}),
        Want(ruleNewEntityScanTypeMismatch, "sm=Cow", kCowLine, {"Cow", "Calf", "farm", "Farm", "Barn", kCalve})}},
      {"a scan of the right machine",
       Farm("[{type: new_entity, entity: Calf, references: {farm: {entity: Farm}}}]"),
       {}},
      {"an own slot of another machine",
       Farm("[{type: new_entity, entity: Calf, references: {farm: mate, mother: mate}}]"),
       {Want(ruleNewEntitySourceTypeMismatch, "sm=Cow", kCowLine,
             {"Cow", "Calf", "farm", "Farm", "reference \"mate\"", "Cow", kCalve})}},
      {"a set_reference scan of the wrong machine, then of the right one",
       Farm("[{type: set_reference, reference: farm, entity: Barn}, {type: set_reference, reference: farm, entity: "
            "Farm}]"),
       {Want(ruleSetReferenceScanTypeMismatch, "sm=Cow", kCowLine, {"Cow", "farm", "Farm", "Barn", kCalve})}},
      {"a set_reference scan into a slot of another machine, reached through a path",
       Farm("[{type: set_reference, field: self.farm.keeper, entity: Barn}]"),
       {Want(ruleSetReferenceScanTypeMismatch, "sm=Cow", kCowLine, {"Cow", "Farm.keeper", "Cow", "Barn", kCalve})}},
  });
}

// Cow's mate is the one slot of the farm that declares its own machine, so no other slot can be
// reported here.
TEST(SpawnAndReferences, SelfReferenceSlotsReadButNeverWired) {
  const std::string reads_mate = "[{field: self.mate.tag, operator: atLeast, value: 1}]";
  // The same reading condition is used in the first three cases, so what changes the result is the
  // write. In the last case mate is just the target of a message, with no path through it.
  ExpectCases({
      {"read in a condition, written nowhere",
       Farm("[]", reads_mate),
       {Want(ruleSelfReferenceUnwired, "sm=Cow", kCowLine, {"Cow", "mate"})}},
      {"written by a set_reference", Farm("[{type: set_reference, reference: mate, entity: Cow}]", reads_mate), {}},
      {"written by the references of a new cow",
       Farm("[{type: new_entity, entity: Cow, references: {mate: self}}]", reads_mate),
       {}},
      {"never read through a path", Farm("[{type: emit_message, target: mate, message: moo}]"), {}},
  });
}

TEST(SpawnAndReferences, MinActivePoliciesOnPassiveInitStates) {
  const auto herd = [](const std::string& spawn, const std::string& passive) {
    return "type: ostrel_scenario\nname: herds\nstate_machines:\n  Herd:\n    init_state: Resting\n    spawn: " +
           spawn + "\n    states: {Resting: {passive_on_entry: " + passive + "}}\n";
  };
  // The first finding is spelled out with code, severity and full message, which pins the wording
  // itself. The other two cases change one side each, first the passive entry and then the
  // strategy, to show that the rule needs both.
  ExpectCases({
      {"min_active, passive on entry",
       herd("{min_active: 3}", "true"),
       {{"G0716", issue::Severity::kError, "sm=Herd", 4,
         "machine \"Herd\": spawn min_active can never be satisfied \u2014 init state \"Resting\" is "
         "passive_on_entry, so every spawned instance is born passive and the full deficit respawns every turn"}}},
      {"min_active, active on entry", herd("{min_active: 3}", "false"), {}},
      {"probability, passive on entry", herd("{probability: 0.2, count: 1}", "true"), {}},
  });
}

}  // namespace
}  // namespace ot::validate
