/*
 * Feeds ValidateBindings small YAML machines and compares the findings as text. A fixed set of
 * machines is joined with a Farm that differs per case, then converted, linked and validated in
 * that order. Linking has to come before validation, because the type check reads the entity that
 * linking stored in each slot.
 */
#include <gtest/gtest.h>

#include "core/engine/compile/load/link_test_util.h"

namespace ot::load {
namespace {

// Farm creates Cows, Calves and Barns; a Calf's parent slot holds a Cow.
constexpr const char* kMachines = R"(
Cow:
  init_state: Idle
  states: {Idle: {}}
Barn:
  init_state: Idle
  states: {Idle: {}}
Calf:
  init_state: Idle
  reference: [{name: parent, entity: Cow}, {name: pal, entity: Ghost}]
  states: {Idle: {}}
)";

// The machines above plus a Farm whose `states` and `messages_accepted` are the given text.
std::vector<std::string> BindingFindings(const std::string& farm) {
  std::string text = std::string(kMachines) + "Farm:\n  init_state: S\n";
  // Indents each line by two spaces, so that top-level keys such as `states` become keys of Farm.
  // A last line without a newline works too: `end` is then npos, substr stops at the end of the
  // text, and the loop finishes.
  for (size_t at = 0; at < farm.size();) {
    const size_t end = farm.find('\n', at);
    text += "  " + farm.substr(at, end - at) + "\n";
    at = end == std::string::npos ? farm.size() : end + 1;
  }
  auto m = testing::ConvertMachines(text);
  // A line that no case expects, so a broken fixture cannot pass for a case that wants no
  // findings.
  if (m == nullptr) return {"conversion failed"};
  (void)LinkReferences(m->raw, m->cfg);  // resolves the slots; Ghost stays unresolved
  // Without linked slots the parent slot would name no entity, and the "Barn" against "Cow"
  // mismatches would go unreported.
  return testing::LinkLines(ValidateBindings(m->raw, m->cfg));
}

// Common start of the G0738 lines raised in event `e` of state `S`. Findings from handlers spell
// out their own start, as their path ends at the state or the machine and their context names the
// message and handler.
constexpr const char* kEventAt = "G0738 machine \"Farm\".S.e | machine \"Farm\", state \"S\", event \"e\": ";

// The lists are compared whole and in order, so an extra finding fails a case just as a lacking
// one does.
TEST(ValidateBindings, ABoundNameMustComeFromAnEarlierBindOfTheSameListAndType) {
  struct Case {
    std::string name;
    std::string farm;
    std::vector<std::string> want;
  };
  // Starts with a line break and is indented to sit under an `actions:` key; the case using it
  // adds the closing newline.
  const std::string cow_then_calf = R"(
      - {type: new_entity, entity: Cow, bind: a}
      - {type: new_entity, entity: Calf, references: {parent: {bound: a}}})";
  // An action's references are checked before its own bind is stored, so a Calf bound as `a`
  // cannot use `a` itself. Binding `a` to a Barn and then to a Cow leaves the Cow, which fits the
  // parent slot. An unknown Truck stores no bind, so a later use of `a` counts as undefined. The
  // undefined check also precedes the slot check: `pal` with unbound `b` is reported although
  // Ghost never resolves, while `pal` with a bound `a` is passed over.
  const Case cases[] = {
      {"bound_after_its_bind", "states:\n  S:\n    events:\n    - name: e\n      actions:" + cow_then_calf + "\n", {}},
      {"bound_of_another_machine",
       R"(states:
  S:
    events:
    - name: e
      actions:
      - {type: new_entity, entity: Barn, bind: a}
      - {type: new_entity, entity: Calf, references: {parent: {bound: a}}}
)",
       {"G0739 machine \"Farm\".S.e | machine \"Farm\", state \"S\", event \"e\": references[parent]: bound \"a\" is a "
        "\"Barn\" but slot expects \"Cow\""}},
      {"bound_before_its_bind",
       R"(states:
  S:
    events:
    - name: e
      actions:
      - {type: new_entity, entity: Calf, references: {parent: {bound: a}}}
      - {type: new_entity, entity: Cow, bind: a}
)",
       {std::string(kEventAt) +
        "references[parent]: bound \"a\" is not defined by an earlier new_entity bind in this action list"}},
      {"bound_by_its_own_action",
       R"(states:
  S:
    events:
    - name: e
      actions:
      - {type: new_entity, entity: Calf, bind: a, references: {parent: {bound: a}}}
)",
       {std::string(kEventAt) +
        "references[parent]: bound \"a\" is not defined by an earlier new_entity bind in this action list"}},
      {"bound_in_another_event",
       R"(states:
  S:
    events:
    - name: d
      actions: [{type: new_entity, entity: Cow, bind: a}]
    - name: e
      actions: [{type: new_entity, entity: Calf, references: {parent: {bound: a}}}]
)",
       {std::string(kEventAt) +
        "references[parent]: bound \"a\" is not defined by an earlier new_entity bind in this action list"}},
      {"bound_in_a_handler_of_the_same_state",
       R"(states:
  S:
    events:
    - name: e
      actions: [{type: new_entity, entity: Cow, bind: a}]
    messages_accepted:
    - message: m
      handlers:
      - name: h
        actions: [{type: new_entity, entity: Calf, references: {parent: {bound: a}}}]
)",
       {"G0738 machine \"Farm\".S | machine \"Farm\", state \"S\", message \"m\", handler \"h\": references[parent]: "
        "bound \"a\" is not defined by an earlier new_entity bind in this action list"}},
      {"machine_wide_handler",
       R"(states:
  S: {}
messages_accepted:
- message: m
  handlers:
  - name: h
    actions:
    # slots in name order: pal, then parent
    - {type: new_entity, entity: Barn, bind: a}
    - {type: new_entity, entity: Calf, references: {parent: {bound: a}, pal: {bound: b}}}
)",
       {"G0738 machine \"Farm\" | machine \"Farm\", message \"m\", handler \"h\": references[pal]: bound \"b\" is not "
        "defined by an earlier new_entity bind in this action list",
        "G0739 machine \"Farm\" | machine \"Farm\", message \"m\", handler \"h\": references[parent]: bound \"a\" is a "
        "\"Barn\" but slot expects \"Cow\""}},
      {"bind_of_an_unknown_entity_is_never_visible",
       R"(states:
  S:
    events:
    - name: e
      actions:
      - {type: new_entity, entity: Truck, bind: a}
      - {type: new_entity, entity: Calf, references: {parent: {bound: a}}}
)",
       {std::string(kEventAt) +
        "references[parent]: bound \"a\" is not defined by an earlier new_entity bind in this action list"}},
      {"unknown_or_unresolved_slots_are_left_to_the_reference_linking",
       R"(states:
  S:
    events:
    - name: e
      actions:
      - {type: new_entity, entity: Barn, bind: a}
      - {type: new_entity, entity: Calf, references: {pal: {bound: a}, nobody: {bound: a}}}
      - {type: new_entity, entity: Truck, references: {parent: {bound: a}}}
)",
       {}},
      {"a_later_bind_replaces_an_earlier_one",
       R"(states:
  S:
    events:
    - name: e
      actions:
      - {type: new_entity, entity: Barn, bind: a}
      - {type: new_entity, entity: Cow, bind: a}
      - {type: new_entity, entity: Calf, references: {parent: {bound: a}}}
)",
       {}},
  };
  for (const Case& c : cases) {
    // The cases share one test body, so a failure needs the case name to be told apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BindingFindings(c.farm), c.want);
  }
}

}  // namespace
}  // namespace ot::load
