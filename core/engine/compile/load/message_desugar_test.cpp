/*
 * Checks two rewrites of authored machines: update_reference actions in state events becoming
 * emit_message actions plus a generated handler group on the machine the slot points to, and
 * shorthand handler probabilities becoming full rows. The first set of tests decodes a small YAML
 * scenario, runs DesugarUpdateReference on the decoded machines and their written key order, and
 * then inspects the returned rows, the joined error and the machines, which the pass changes in
 * place. Because of that, a scenario is decoded afresh for each run. The probability test needs no
 * YAML and builds its groups by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/yaml/node.h"
#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/decode_config.h"
#include "core/engine/model/authoring/raw_config.h"
#include "core/engine/model/authoring/rewrite_marker.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

// A scenario decoded as the build driver sees it: the authored machines and their key order.
// The document owns the nodes the authored values point into.
struct Authored {
  // Declared first so that it is destroyed last, after the raw values that point into its nodes.
  yaml::Document doc;
  authoring::RawConfig raw;
  sourcewalk::DeclOrder order;

  RawMachines& machines() { return raw.state_machines; }
  // Looks an action up by its position in the written list, counting from 0. Every step uses at(),
  // so a wrong name or index throws and fails the test instead of reading out of bounds.
  const authoring::RawAction& Action(const std::string& machine, const std::string& state, size_t event,
                                     size_t action) {
    return machines().at(machine).states.at(state).events.at(event).actions.at(action);
  }
};

// The result lives on the heap, so the document and the values pointing into it stay at one
// address when the pointer is handed to the test.
std::unique_ptr<Authored> Decode(const std::string& text) {
  auto out = std::make_unique<Authored>();
  Status decoded = authoring::DecodeConfig(text, out->doc, out->raw);
  // ASSERT macros need a void function, so a failed decode is recorded here and the helper still
  // goes on to read the key order.
  EXPECT_TRUE(decoded.ok()) << decoded.error().message();
  // The key order is read from the first child of the root, so the text must hold at least one
  // node.
  out->order = sourcewalk::ReadDeclOrder(*out->doc.root().content.front());
  return out;
}

// The scalar an authored value holds, or "<none>".
std::string Scalar(const authoring::RawValue& value) {
  return value.node == nullptr ? "<none>" : std::string(yaml::Resolve(*value.node).value);
}

// Each failure of a joined error as "<code> <path> | <whole message>".
std::vector<std::string> Failures(const std::optional<Error>& err) {
  std::vector<std::string> out;
  // No error gives an empty list, so a comparison with the expected failures also catches a pass
  // that unexpectedly succeeded.
  if (!err) return out;
  for (const Error& member : err->causes()) {
    // A cause that carries no violation is listed by its message alone, without code or path. A
    // violation with an empty path leaves two spaces before the bar, as in "G0743  | ...".
    const issue::Violation* v = As<issue::Violation>(member);
    out.push_back(v == nullptr ? member.message()
                               : std::string(v->Rule->Code) + " " + v->Path.String() + " | " + member.message());
  }
  return out;
}

std::vector<std::string> MessagesOf(const authoring::RawStateMachine& machine) {
  std::vector<std::string> out;
  for (const authoring::RawMessagesAccepted& group : machine.messages_accepted) out.push_back(group.message);
  return out;
}

// The second Account action carries delay and expr on purpose, to show that they are dropped by
// the rewrite. Person already accepts greet, which shows where a generated group lands among
// authored ones, and balance is a counter, so its value needs no dimension marker.
constexpr char kAccountAndPerson[] = R"(state_machines:
  Account:
    reference: [{name: owner, entity: Person}]
    states:
      Open:
        events:
          - name: pay
            actions:
              - {type: transition, state: Open}
              - {type: update_reference, target: owner, field: balance, operator: add, value: 5, frame: live,
                 delay: 3, expr: "1 + 1"}
  Person:
    fields:
      counters: [{name: balance}]
    messages_accepted:
      - message: greet
        handlers: [{name: wave}]
    states:
      Idle: {}
)";

// Follows one action through the whole rewrite: the emit action left in its place, the group filed
// on the target machine, and the row that ties the two together.
TEST(DesugarUpdateReference, RewritesTheActionIntoAMessageWithAGeneratedHandler) {
  auto doc = Decode(kAccountAndPerson);
  auto [rows, err] = DesugarUpdateReference(doc->machines(), doc->order);
  EXPECT_FALSE(err.has_value());

  EXPECT_EQ(doc->Action("Account", "Open", 0, 0).type, "transition");
  // The rewrite replaces the action at its own position, so index 1 still finds it after the
  // untouched transition at index 0.
  const authoring::RawAction& emit = doc->Action("Account", "Open", 0, 1);
  EXPECT_EQ(emit.type, "emit_message");
  EXPECT_EQ(emit.target, "owner");
  // The message name joins the slot and the field: slot owner and field balance give
  // "__update_owner_balance". The generated handler puts "auto_" in front of that, which is why
  // three underscores meet in its name.
  EXPECT_EQ(emit.message, "__update_owner_balance");
  EXPECT_EQ(emit.frame, "live");
  EXPECT_EQ(emit.PayloadOrder, std::vector<std::string>{"value"});
  ASSERT_EQ(emit.payload.size(), 1u);
  EXPECT_EQ(Scalar(emit.payload.at("value")), "5");
  EXPECT_EQ(emit.payload.at("value").marker, nullptr);
  // Only target, field, operator, value and frame carry over.
  EXPECT_EQ(emit.delay, 0);
  EXPECT_EQ(emit.expr, "");
  EXPECT_EQ(emit.field, "");
  EXPECT_EQ(emit.operator_, "");
  // The amount travels in the payload, which leaves the action's own value free to carry the
  // annotation with the target, field, operator and value as they were authored.
  const auto* annotation = authoring::MarkerOf<authoring::UpdateReferenceAnnotation>(emit.value);
  ASSERT_NE(annotation, nullptr);
  EXPECT_EQ(annotation->Authored.Target, "owner");
  EXPECT_EQ(annotation->Authored.Field, "balance");
  EXPECT_EQ(annotation->Authored.Operator, "add");
  EXPECT_EQ(Scalar(annotation->Authored.Value), "5");

  const authoring::RawStateMachine& person = doc->machines().at("Person");
  // The generated group goes after the authored ones, so greet keeps index 0.
  ASSERT_EQ(MessagesOf(person), (std::vector<std::string>{"greet", "__update_owner_balance"}));
  const authoring::RawMessagesAccepted& group = person.messages_accepted[1];
  // With a single handler and neither decision nor rows, the group falls under the default choice,
  // first valid wins.
  EXPECT_EQ(group.decision, "");
  EXPECT_TRUE(group.probabilities.Rows.empty());
  ASSERT_EQ(group.handlers.size(), 1u);
  EXPECT_EQ(group.handlers[0].name, "auto___update_owner_balance");
  EXPECT_TRUE(group.handlers[0].conditions.empty());
  // Building the whole expected action and comparing it in one go also catches a field that the
  // pass sets but should leave at its default.
  authoring::RawAction update;
  update.type = "update";
  update.field = "balance";
  update.operator_ = "add";
  update.value_from_payload = "value";
  // This marker is what the handler conversion looks for when it flags a handler, and a group
  // holding just that handler, as synthetic.
  update.value = authoring::Marked(authoring::SyntheticUpdateReferenceHandler{});
  EXPECT_EQ(group.handlers[0].actions, std::vector<authoring::RawAction>{update});
  // The group belongs to the machine that receives the message; the acting machine gets none.
  EXPECT_TRUE(doc->machines().at("Account").messages_accepted.empty());

  ASSERT_EQ(rows.size(), 1u);
  const SyntheticHandler& row = rows[0];
  EXPECT_EQ(row.Machine, "Person");
  EXPECT_EQ(row.Message, "__update_owner_balance");
  EXPECT_EQ(row.Handler, "auto___update_owner_balance");
  // Origin, State, Event and Action lead back to the authored action: event 0 of state Open in
  // Account, action 1 in its list. Machine, Message and Handler name what was generated.
  EXPECT_EQ(row.Origin, "Account");
  EXPECT_EQ(row.State, "Open");
  EXPECT_EQ(row.Event, 0);
  EXPECT_EQ(row.Action, 1);
}

// A slot written without an entity is matched to a machine by trying several spellings of its
// name. Each case lists machines that could match, and want is the one that has to win.
TEST(DesugarUpdateReference, ResolvesASlotWithoutEntityThroughItsSpellings) {
  struct Case {
    std::string slot;
    std::vector<std::string> machines;  // besides the acting machine Actor
    std::string want;
  };
  // The cases fix the precedence: the name as written beats a capitalised one, and both "Line
  // Item" and "Line_item" beat "LineItem". With only CustomerAccount present, customer_account
  // still reaches it.
  const Case cases[] = {
      {"person", {"Person"}, "Person"},
      {"person", {"person", "Person"}, "person"},  // as written comes first
      {"customer_account", {"CustomerAccount"}, "CustomerAccount"},
      {"line_item", {"Line Item", "LineItem"}, "Line Item"},
      {"line_item", {"Line_item", "LineItem"}, "Line_item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    std::string text = "state_machines:\n  Actor:\n    reference: [" + c.slot +
                       "]\n    states:\n      S:\n        events:\n          - name: e\n            actions: "
                       "[{type: update_reference, target: " +
                       c.slot + ", field: n, value: 1}]\n";
    // The candidates are appended at the same indentation as Actor, which makes them its siblings
    // under state_machines.
    for (const std::string& m : c.machines) text += "  \"" + m + "\":\n    states: {Idle: {}}\n";
    auto doc = Decode(text);
    auto [rows, err] = DesugarUpdateReference(doc->machines(), doc->order);
    EXPECT_FALSE(err.has_value());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Machine, c.want);
    // The message name keeps the slot's spelling and not the machine's: slot customer_account
    // gives "__update_customer_account_n" even though the group sits on CustomerAccount.
    EXPECT_EQ(MessagesOf(doc->machines().at(c.want)), std::vector<std::string>{"__update_" + c.slot + "_n"});
  }
}

// One list mixes five broken actions with a good rewrite at index 3 and an unrelated transition at
// index 6, so one failure must neither stop the pass nor shift its neighbours.
TEST(DesugarUpdateReference, ReportsEveryFailureAndLeavesAPlaceholderInItsPlace) {
  auto doc = Decode(R"(state_machines:
  A:
    reference: [{name: owner, entity: B}, stranger]
    states:
      S:
        events:
          - name: e
            actions:
              - {type: update_reference}
              - {type: update_reference, target: sender}
              - {type: update_reference, target: owner, operator: set, value: 2}
              - {type: update_reference, target: owner, field: n}
              - {type: update_reference, target: x, field: n}
              - {type: update_reference, target: stranger, field: n}
              - {type: transition, state: S}
  B:
    states: {Idle: {}}
)");
  auto [rows, err] = DesugarUpdateReference(doc->machines(), doc->order);
  const std::string ctx = "machine \"A\", state \"S\", event \"e\": ";
  // The failures come in action order, from indexes 0, 1, 2, 4 and 5, with one per action: the
  // first action lacks both target and field, yet only the target is reported. Slot x is not
  // declared at all, while stranger is declared but matches no machine.
  EXPECT_EQ(Failures(err),
            (std::vector<std::string>{
                "G0741 machine \"A\".S.e | " + ctx + "update_reference missing target",
                "G0742 machine \"A\".S.e | " + ctx +
                    "update_reference does not support target: sender (use emit_message in handlers)",
                "G0741 machine \"A\".S.e | " + ctx + "update_reference missing field",
                "G0743  | " + ctx + "update_reference target \"x\": no such reference slot",
                "G0743  | " + ctx + "update_reference target \"stranger\": cannot resolve the slot's entity type",
            }));
  // The successful rewrite still yields its row, and every action keeps its position.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Action, 3);
  EXPECT_EQ(doc->Action("A", "S", 0, 3).type, "emit_message");
  EXPECT_EQ(doc->Action("A", "S", 0, 6).type, "transition");
  // The action at index 2 names a target and a value but no field. Its placeholder keeps what was
  // authored inside the marker, with the missing field as an empty string.
  const authoring::RawAction& placeholder = doc->Action("A", "S", 0, 2);
  const auto* broken = authoring::MarkerOf<authoring::BrokenUpdateReference>(placeholder.value);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->Authored.Target, "owner");
  EXPECT_EQ(broken->Authored.Field, "");
  EXPECT_EQ(broken->Authored.Operator, "set");
  EXPECT_EQ(Scalar(broken->Authored.Value), "2");
  // Once the marker is taken off, a default action must remain, so the placeholder has no type,
  // target or other key that a later pass could act on.
  authoring::RawAction bare = placeholder;
  bare.value = {};
  EXPECT_EQ(bare, authoring::RawAction{});
}

// Several actions that yield the same message for the same target machine share one group, and the
// first one visited supplies its operator. The same message name on another machine gets a group
// of its own.
TEST(DesugarUpdateReference, OneHandlerPerTargetMachineAndMessageTheFirstActionDeciding) {
  auto doc = Decode(R"(state_machines:
  Zed:
    reference: [{name: owner, entity: Person}]
    states:
      Second:
        events:
          - name: e
            actions: [{type: update_reference, target: owner, field: n, operator: subtract, value: 1}]
      First:
        events:
          - name: e
            actions: [{type: update_reference, target: owner, field: n, operator: set, value: 1}]
  Alpha:
    reference: [{name: owner, entity: Person}, {name: me, entity: Alpha}]
    states:
      S:
        events:
          - name: e
            actions:
              - {type: update_reference, target: owner, field: n, operator: add, value: 1}
              - {type: update_reference, target: me, field: n, value: 1}
  Beta:
    reference: [{name: owner, entity: Dog}]
    states:
      S:
        events:
          - name: e
            actions: [{type: update_reference, target: owner, field: n, value: 1}]
  Person:
    states: {Idle: {}}
  Dog:
    states: {Idle: {}}
)");
  // Zed's states are visited in their written order (Second, then First), so its subtract wins.
  auto [rows, err] = DesugarUpdateReference(doc->machines(), doc->order);
  EXPECT_FALSE(err.has_value());
  std::vector<std::string> got;
  for (const SyntheticHandler& r : rows)
    got.push_back(r.Machine + " " + r.Message + " from " + r.Origin + "." + r.State);
  // The rows follow the written machine order Zed, Alpha, Beta. Alpha's add on owner yields no
  // row, because Person already has that message from Zed; in alphabetical order Alpha would come
  // first and its add would win. Beta's owner is a Dog, so the equal name still yields a row.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Person __update_owner_n from Zed.Second",
                     "Alpha __update_me_n from Alpha.S",
                     "Dog __update_owner_n from Beta.S",
                 }));
  const authoring::RawStateMachine& person = doc->machines().at("Person");
  ASSERT_EQ(MessagesOf(person), std::vector<std::string>{"__update_owner_n"});
  EXPECT_EQ(person.messages_accepted[0].handlers[0].actions[0].operator_, "subtract");
  // A slot back to the acting machine files the group on that machine.
  EXPECT_EQ(MessagesOf(doc->machines().at("Alpha")), std::vector<std::string>{"__update_me_n"});
  EXPECT_EQ(MessagesOf(doc->machines().at("Dog")), std::vector<std::string>{"__update_owner_n"});
}

// Whether the value is marked depends on how the target machine declares the field: colour is
// among B's dimensions, size among its measures.
TEST(DesugarUpdateReference, MarksTheValueForADimensionField) {
  auto doc = Decode(R"(state_machines:
  A:
    reference: [{name: owner, entity: B}]
    states:
      S:
        events:
          - name: e
            actions:
              - {type: update_reference, target: owner, field: colour, value: self.colour}
              - {type: update_reference, target: owner, field: size, value: self.size}
  B:
    fields:
      dimensions: [{name: colour}]
      measures: [{name: size}]
    states: {Idle: {}}
)");
  auto [rows, err] = DesugarUpdateReference(doc->machines(), doc->order);
  EXPECT_FALSE(err.has_value());
  const authoring::RawValue& colour = doc->Action("A", "S", 0, 0).payload.at("value");
  // The marker wraps the authored value, so self.colour can still be read through it, while size
  // stays a plain value in the payload.
  const auto* literal = authoring::MarkerOf<authoring::DimensionLiteral>(colour);
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(Scalar(literal->Value), "self.colour");
  const authoring::RawValue& size = doc->Action("A", "S", 0, 1).payload.at("value");
  EXPECT_EQ(size.marker, nullptr);
  EXPECT_EQ(Scalar(size), "self.size");
}

// Only actions in state events are rewritten. The slot here resolves without trouble, so it is the
// action's place inside a handler that keeps it unchanged.
TEST(DesugarUpdateReference, LeavesHandlersAlone) {
  auto doc = Decode(R"(state_machines:
  A:
    reference: [{name: owner, entity: A}]
    messages_accepted:
      - message: m
        handlers: [{name: h, actions: [{type: update_reference, target: owner, field: n, value: 1}]}]
    states: {S: {}}
)");
  auto [rows, err] = DesugarUpdateReference(doc->machines(), doc->order);
  EXPECT_FALSE(err.has_value());
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(doc->machines().at("A").messages_accepted[0].handlers[0].actions[0].type, "update_reference");
}

// A slot entity is taken as written. One that names no machine still gets its emit action, but
// no group: filing it would add a machine with nothing but the group, shifting every machine's
// index. The reference linking reports the slot.
TEST(DesugarUpdateReference, FilesNoGroupUnderASlotEntityThatNamesNoMachine) {
  constexpr char kText[] = R"(state_machines:
  A:
    reference: [{name: owner, entity: Ghost}]
    states:
      S:
        events:
          - name: e
            actions: [{type: update_reference, target: owner, field: n, value: 1}]
  B:
    states: {Idle: {}}
)";
  auto doc = Decode(kText);
  auto [rows, err] = DesugarUpdateReference(doc->machines(), doc->order);
  EXPECT_FALSE(err.has_value());
  EXPECT_TRUE(rows.empty());
  // The emit action is written even though no machine will receive the message; only the group and
  // its row are left out.
  EXPECT_EQ(doc->Action("A", "S", 0, 0).message, "__update_owner_n");
  EXPECT_EQ(SortedKeys(doc->machines()), (std::vector<std::string>{"A", "B"}));

  // The same text then goes through the full compile, to show that B keeps its place as the second
  // machine, at index 1.
  LoadResult r = testing::Compile(kText);
  ASSERT_NE(r.Config, nullptr);
  ASSERT_EQ(r.Config->StateMachines.size(), 2u);
  EXPECT_EQ(r.Config->StateMachines[1].Name, "B");
  EXPECT_EQ(r.Config->StateMachineIndex.at("B"), 1);
}

// The pass fills in rows only where the short form has one clear meaning, and leaves other groups
// as they are.
TEST(DesugarGroupProbabilities, SpellsOutTheShorthandRows) {
  struct Case {
    std::string name;
    std::string decision;
    int handlers = 1;
    std::vector<std::vector<double>> rows;
    std::vector<int64_t> age_keys;
    std::vector<std::vector<double>> want;
  };
  // No rows become {{1.0}} only for exactly one handler under the exact word "stochastic". Rows
  // holding one weight each, without age keys, are joined into one row, so {0.2}, {0.8} becomes
  // {0.2, 0.8}. Age keys give each row its own meaning and block the joining, as does a row with
  // more than one weight.
  const Case cases[] = {
      {"single stochastic handler always runs", "stochastic", 1, {}, {}, {{1.0}}},
      {"two stochastic handlers need rows", "stochastic", 2, {}, {}, {}},
      {"decision matched exactly", "Stochastic", 1, {}, {}, {}},
      {"first wins has no rows", "", 1, {}, {}, {}},
      {"authored rows kept", "stochastic", 1, {{0.4, 0.6}}, {}, {{0.4, 0.6}}},
      {"one weight per row is one row", "stochastic", 2, {{0.2}, {0.8}}, {}, {{0.2, 0.8}}},
      {"age-keyed rows kept", "stochastic", 2, {{0.2}, {0.8}}, {0, 5}, {{0.2}, {0.8}}},
      {"uneven rows kept", "", 2, {{0.3}, {0.3, 0.4}}, {}, {{0.3}, {0.3, 0.4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    authoring::RawMessagesAccepted group;
    group.decision = c.decision;
    // The handlers stay default-built, since only their number plays a part in these cases.
    group.handlers.resize(static_cast<size_t>(c.handlers));
    group.probabilities.Rows = c.rows;
    group.probabilities.AgeKeys = c.age_keys;
    DesugarGroupProbabilities(group);
    // The doubles are compared exactly, so weights have to be carried over without being rescaled.
    EXPECT_EQ(group.probabilities.Rows, c.want);
    EXPECT_EQ(group.probabilities.AgeKeys, c.age_keys);
  }
}

}  // namespace
}  // namespace ot::load
