/*
 * Checks slot resolution by marking a caret in small YAML texts and comparing the slot found there
 * with the expected one. A parameterised table covers keys, values, parameters, expressions and
 * the environment without a configuration. Plain tests add cursors that do not fit their buffer,
 * texts without a usable element, the splitting of "self." names, and a compiled scenario for the
 * receivers of a message. The helpers wrap a fragment in a fixed skeleton, and a hand-written
 * cursor depends on its line count and indentation.
 */
#include "core/lsp/assist/slot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/compile/compile.h"
#include "core/lsp/assist/caret_test_util.h"

namespace ot::assist {

// Lets GoogleTest print an entry readably when a comparison fails, for example "Buyer paid 18:22
// receives". It is found by argument-dependent lookup, so it has to stay in the namespace of
// AcceptedEntry and outside the unnamed one.
void PrintTo(const AcceptedEntry& e, std::ostream* os) {
  *os << e.Machine << " " << e.Message << " " << e.Line << ":" << e.Col << (e.Receives ? " receives" : "");
}

namespace {

// A machine Cow with one event whose action list is `actions` (YAML flow or block lines at the
// list's indentation).
std::string InAction(std::string_view actions) {
  return "state_machines:\n"
         "  Cow:\n"
         "    states:\n"
         "      idle:\n"
         "        events:\n"
         "          - name: tick\n"
         "            actions:\n"
         "              " +
         std::string(actions) + "\n";
}

// Uses the skeleton of InAction with `conditions` in place of `actions`, since the same key reads
// differently there: `operator` gives "condition_operator" instead of "update_operator", and
// `env.food` stays a field instead of turning into a layer.
std::string InCondition(std::string_view condition) {
  return "state_machines:\n"
         "  Cow:\n"
         "    states:\n"
         "      idle:\n"
         "        events:\n"
         "          - name: tick\n"
         "            conditions:\n"
         "              " +
         std::string(condition) + "\n";
}

// The body brings its own two-space indentation to become a sibling of `type`. The text has no
// state machine, so slots found in it are expected to have an empty Machine.
std::string InEnvironment(std::string_view body) { return "environment:\n  type: grid2d\n" + std::string(body) + "\n"; }

// What a case expects of the slot; a member left out expects its empty or false default. Cases use
// designated initializers, which C++ accepts in declaration order alone, so reordering these
// members breaks the table.
struct Want {
  std::string kind{};  // empty: no slot
  std::string value{};
  std::string prefix{};
  // Decoded text, not buffer bytes: for `\x61b` a case expects "ab" here but `\x61b` as the
  // replaced bytes.
  std::string typed{};
  std::string use{};
  // An empty string is not the same as nullopt: it expects a range with equal ends, an insertion
  // at the caret.
  std::optional<std::string> replaced{};  // the bytes the range covers; nullopt: no range
  std::string machine{};
  bool expression = false;
  bool per_cell = false;
  bool tracked_only = false;
};

struct SlotCase {
  const char* name;
  std::string text;
  Want want;
};

class SlotAt : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotAt, FromTheElementIndexAlone) {
  const Want& c = GetParam().want;
  const MarkedBuffer m = Marked(GetParam().text);
  // The configuration is null for the whole table, so kinds, values and ranges must come from the
  // text. Even a message slot then has an empty Accepted, as checked below.
  const Slot s = ResolveSlotAt(m.Buffer, m.Cursor, nullptr);
  EXPECT_EQ(s.Kind, c.kind);
  // Without a slot the other expected members mean nothing, so the check ends once it is sure that
  // no expression or range was left behind.
  if (c.kind.empty()) {
    EXPECT_FALSE(s.Expression.has_value());
    EXPECT_FALSE(s.ReplaceFromByte.has_value());
    return;
  }
  EXPECT_EQ(s.Value, c.value);
  EXPECT_EQ(s.Prefix, c.prefix);
  EXPECT_EQ(s.TypedPrefix, c.typed);
  EXPECT_EQ(s.FieldUse, c.use);
  EXPECT_EQ(s.Machine, c.machine);
  EXPECT_EQ(s.Expression.has_value(), c.expression);
  EXPECT_EQ(s.PerCell, c.per_cell);
  EXPECT_EQ(s.TrackedOnly, c.tracked_only);
  EXPECT_TRUE(s.Accepted.empty());
  ASSERT_EQ(s.ReplaceFromByte.has_value(), s.ReplaceToByte.has_value());
  ASSERT_EQ(s.ReplaceFromByte.has_value(), c.replaced.has_value());
  if (c.replaced) {
    // Order and upper bound are settled first: reversed ends would make the length wrap to a huge
    // count, and a start past the text would make substr throw.
    ASSERT_LE(*s.ReplaceFromByte, *s.ReplaceToByte);
    ASSERT_LE(*s.ReplaceToByte, static_cast<int64_t>(m.Buffer.Bytes().size()));
    // Comparing the covered text instead of offsets keeps the rows independent of the skeleton's
    // length. For `1 + param.rate` the range must cover "param.rate", prefix included.
    EXPECT_EQ(m.Buffer.Bytes().substr(*s.ReplaceFromByte, *s.ReplaceToByte - *s.ReplaceFromByte), *c.replaced);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotAt,
    ::testing::Values(
        // Keys and values.
        SlotCase{"KeyToOfAMoveBeforeItsValue", InAction("- {type: move, t‸o: pos}"), {.kind = ""}},
        SlotCase{"KeyStateHasNoScalarSource",
                 InAction("- {type: transition, st‸ate: idle}"),
                 {.kind = "state", .value = "idle", .machine = "Cow"}},
        SlotCase{"InsideAStateValue",
                 InAction("- {type: transition, state: idl‸e}"),
                 {.kind = "state", .value = "idle", .machine = "Cow"}},
        SlotCase{"TransitionToIsNoSlot", InAction("- {type: transition, to: id‸le}"), {.kind = ""}},
        SlotCase{"DirectionOutsideAMove", InAction("- {type: update, field: speed, direction: no‸rth}"), {.kind = ""}},
        SlotCase{"DirectionOfAMove",
                 InAction("- {type: move, direction: dir_no‸rth}"),
                 {.kind = "direction", .value = "dir_north", .machine = "Cow"}},
        SlotCase{"ToOfAMoveIsALocationField",
                 InAction("- {type: move, to: po‸s}"),
                 {.kind = "field", .value = "pos", .use = "location", .machine = "Cow"}},
        SlotCase{"AtOfAnUpdateIsALocationField",
                 InAction("- {type: update, field: speed, at: po‸s}"),
                 {.kind = "field", .value = "pos", .use = "location", .machine = "Cow"}},
        SlotCase{"AtOutsideAnUpdate", InAction("- {type: move, at: po‸s}"), {.kind = ""}},
        SlotCase{"OperatorInAnAction",
                 InAction("- {type: update, field: speed, operator: a‸dd, value: 1}"),
                 {.kind = "update_operator", .machine = "Cow"}},
        SlotCase{"OperatorInACondition",
                 InCondition("- {field: speed, operator: at‸Least, value: 1}"),
                 {.kind = "condition_operator", .machine = "Cow"}},
        SlotCase{"FieldOfAnAddUpdate",
                 InAction("- {type: update, field: spe‸ed, operator: add, value: 1}"),
                 {.kind = "field", .value = "speed", .use = "number", .machine = "Cow"}},
        SlotCase{"FieldOfASetUpdate",
                 InAction("- {type: update, field: spe‸ed, operator: set, value: 1}"),
                 {.kind = "field", .value = "speed", .use = "update", .machine = "Cow"}},
        SlotCase{"FieldOfAnUpdateWithoutOperator",
                 InAction("- {type: update, field: spe‸ed, value: 1}"),
                 {.kind = "field", .value = "speed", .use = "update", .machine = "Cow"}},
        SlotCase{"FieldOfACondition",
                 InCondition("- {field: spe‸ed, operator: is, value: 1}"),
                 {.kind = "field", .value = "speed", .use = "number", .machine = "Cow"}},
        SlotCase{"FieldOfAnotherElement",
                 "state_machines:\n  Cow:\n    fields:\n      measures: [{name: x, fie‸ld: speed}]\n",
                 {.kind = "field", .value = "speed", .machine = "Cow"}},
        SlotCase{"EnvFieldOfAnUpdateIsALayer",
                 InAction("- {type: update, field: env.fo‸od, value: 1}"),
                 {.kind = "layer", .value = "food", .prefix = "env.", .machine = "Cow"}},
        SlotCase{"EnvFieldOfACondition",
                 InCondition("- {field: env.fo‸od, operator: is, value: 1}"),
                 {.kind = "field", .value = "env.food", .use = "number", .machine = "Cow"}},
        SlotCase{"MessageOfAnEmit",
                 InAction("- {type: emit_message, target: owner, message: pa‸id}"),
                 {.kind = "message", .value = "paid", .machine = "Cow"}},
        SlotCase{"TargetIsAReference",
                 InAction("- {type: emit_message, target: ow‸ner, message: paid}"),
                 {.kind = "reference", .value = "owner", .machine = "Cow"}},
        SlotCase{"EntityOfASpawn",
                 InAction("- {type: new_entity, entity: Ca‸lf}"),
                 {.kind = "entity", .value = "Calf", .machine = "Cow"}},
        SlotCase{"FixedVocabularies", InAction("- {type: upd‸ate}"), {.kind = "actiontype", .machine = "Cow"}},
        SlotCase{"FuncOfAField",
                 "state_machines:\n  Cow:\n    fields:\n      measures: [{name: x, func: ra‸ndom}]\n",
                 {.kind = "func", .machine = "Cow"}},
        SlotCase{"OnOfATimestamp",
                 "state_machines:\n  Cow:\n    fields:\n      timestamps: [{name: born, on: cr‸eate}]\n",
                 {.kind = "on", .machine = "Cow"}},
        // Parameters outside expressions.
        SlotCase{"ParamAloneCoversSixBytes",
                 InCondition("- {field: speed, operator: is, value: param.‸}"),
                 {.kind = "parameter", .value = "", .prefix = "param.", .replaced = "param."}},
        SlotCase{"ParamNamed",
                 InCondition("- {field: speed, operator: is, value: param.ra‸te}"),
                 {.kind = "parameter", .value = "rate", .prefix = "param.", .replaced = "param.rate"}},
        SlotCase{"QuotedParamHasNoRange",
                 InCondition("- {field: speed, operator: is, value: \"param.ra‸te\"}"),
                 {.kind = "parameter", .value = "rate", .prefix = "param."}},
        SlotCase{"EscapedParamHasNoRange",
                 InCondition("- {field: speed, operator: is, value: \"param.r\\x61‸te\"}"),
                 {.kind = "parameter", .value = "rate", .prefix = "param."}},
        // Expressions.
        SlotCase{"FieldInASet",
                 InAction("- {type: update, field: speed, set: spe‸ed + 1}"),
                 {.kind = "field",
                  .value = "speed",
                  .typed = "spe",
                  .replaced = "speed",
                  .machine = "Cow",
                  .expression = true}},
        SlotCase{"SameTextUnderValueIsNoExpression",
                 InAction("- {type: update, field: speed, value: spe‸ed + 1}"),
                 {.kind = ""}},
        SlotCase{"PlainNameUnderExpr",
                 InCondition("- {expr: spe‸ed, operator: is, value: 1}"),
                 {.kind = "field",
                  .value = "speed",
                  .typed = "spe",
                  .replaced = "speed",
                  .machine = "Cow",
                  .expression = true}},
        SlotCase{"EmptyTokenInsertsAtTheCaret",
                 InAction("- {type: update, field: speed, set: \"1 + ‸\"}"),
                 {.kind = "field", .value = "", .replaced = "", .machine = "Cow", .expression = true}},
        SlotCase{"ParamInAnExpression",
                 InAction("- {type: update, field: speed, set: 1 + param.ra‸te}"),
                 {.kind = "parameter",
                  .value = "rate",
                  .prefix = "param.",
                  .typed = "param.ra",
                  .replaced = "param.rate",
                  .machine = "Cow",
                  .expression = true}},
        SlotCase{"BuiltinName",
                 InAction("- {type: update, field: speed, set: \"ab‸s(1)\"}"),
                 {.kind = "function",
                  .value = "abs",
                  .typed = "ab",
                  .replaced = "abs",
                  .machine = "Cow",
                  .expression = true}},
        SlotCase{"NumberArgument",
                 InAction("- {type: update, field: speed, set: \"min(1, sp‸)\"}"),
                 {.kind = "field",
                  .value = "sp",
                  .typed = "sp",
                  .use = "number",
                  .replaced = "sp",
                  .machine = "Cow",
                  .expression = true}},
        SlotCase{
            "LayerArgument",
            InAction("- {type: update, field: speed, set: \"cell_value(fo‸, pos)\"}"),
            {.kind = "layer", .value = "fo", .typed = "fo", .replaced = "fo", .machine = "Cow", .expression = true}},
        SlotCase{"MachineArgument",
                 InAction("- {type: update, field: speed, set: \"num_occupants(Co‸)\"}"),
                 {.kind = "entity",
                  .value = "Co",
                  .typed = "Co",
                  .replaced = "Co",
                  .machine = "Cow",
                  .expression = true,
                  .tracked_only = true}},
        SlotCase{
            "MarkerArgument",
            InAction("- {type: update, field: speed, set: \"marker(ne‸)\"}"),
            {.kind = "marker", .value = "ne", .typed = "ne", .replaced = "ne", .machine = "Cow", .expression = true}},
        SlotCase{"DirectionIsANumber",
                 InAction("- {type: move, direction: \"1 + ra‸\"}"),
                 {.kind = "field",
                  .value = "ra",
                  .typed = "ra",
                  .use = "number",
                  .replaced = "ra",
                  .machine = "Cow",
                  .expression = true}},
        SlotCase{"ToIsALocationExpression",
                 InAction("- {type: move, to: \"neighbour(po‸s, 1)\"}"),
                 {.kind = "field",
                  .value = "pos",
                  .typed = "po",
                  .use = "location",
                  .replaced = "pos",
                  .machine = "Cow",
                  .expression = true}},
        SlotCase{
            "CaretInsideAnEscape", InAction("- {type: update, field: speed, set: \"1 + \\u00‸20\"}"), {.kind = ""}},
        SlotCase{"EscapedTokenMapsBackWhole",
                 InAction("- {type: update, field: speed, set: \"1 + \\x61b‸\"}"),
                 {.kind = "field",
                  .value = "ab",
                  .typed = "ab",
                  .replaced = "\\x61b",
                  .machine = "Cow",
                  .expression = true}},
        // The environment.
        SlotCase{"BlockedBy", InEnvironment("  blocked_by: wa‸ll"), {.kind = "layer", .value = "wall"}},
        SlotCase{"Boundary", InEnvironment("  boundary: tor‸oidal"), {.kind = "boundary", .value = "toroidal"}},
        SlotCase{
            "Neighbourhood", InEnvironment("  neighbourhood: mo‸ore"), {.kind = "neighbourhood", .value = "moore"}},
        SlotCase{
            "RuleLayer", InEnvironment("  rules:\n    - {layer: fo‸od, add: 1}"), {.kind = "layer", .value = "food"}},
        SlotCase{"RuleExpressionIsPerCell",
                 InEnvironment("  rules:\n    - {layer: food, add: \"ce‸ll + 1\"}"),
                 {.kind = "field",
                  .value = "cell",
                  .typed = "ce",
                  .replaced = "cell",
                  .expression = true,
                  .per_cell = true}},
        SlotCase{
            "LayerInitIsPerCell",
            InEnvironment("  layers:\n    food: {type: float, init: {expr: \"random() + ce‸\"}}"),
            {.kind = "field", .value = "ce", .typed = "ce", .replaced = "ce", .expression = true, .per_cell = true}}),
    [](const ::testing::TestParamInfo<SlotCase>& p) { return std::string(p.param.name); });

TEST(ResolveSlotAt, CursorsOutsideTheTextOrOffTheirPosition) {
  // The buffer of m is used but not its cursor; the cursors are built by hand, so that Byte and
  // Pos can be made to disagree.
  const MarkedBuffer m = Marked(InAction("- {type: transition, state: idle}‸"));
  const std::string& text = m.Buffer.Bytes();
  // At the very end of a text without a final newline, typing still has its slot.
  const load::SourceBuffer open_end = load::NewSourceBuffer(
      "state_machines: {Cow: {states: {idle: {events: [{name: t, "
      "actions: [{type: transition, state: id",
      "");
  // The text is one ASCII line, so the column after its last character is the byte count plus 1.
  const load::SourceBuffer::Cursor end = open_end.CursorAt({1, static_cast<int>(open_end.Bytes().size()) + 1});
  EXPECT_EQ(end.Byte, open_end.Bytes().size());
  // The flow mapping never closes, so the text is no YAML and has no elements: no slot, no crash.
  EXPECT_EQ(ResolveSlotAt(open_end, end, nullptr).Kind, "");

  // Block style needs no closing bracket, so this text is valid YAML even though it stops in the
  // middle of a name.
  const load::SourceBuffer plain = load::NewSourceBuffer(
      "state_machines:\n  Cow:\n    states:\n      idle:\n        events:\n          - name: t\n            actions:\n"
      "              - type: transition\n                state: id",
      "");
  const load::SourceBuffer::Cursor at_end = plain.CursorAt({9, 26});
  ASSERT_EQ(at_end.Byte, plain.Bytes().size());
  EXPECT_EQ(ResolveSlotAt(plain, at_end, nullptr).Kind, "state");

  const size_t state_byte = text.rfind("idle") + 2;
  // The value follows 14 spaces and the 28 characters of `- {type: transition, state: `, so it
  // starts at column 43 and column 45 is its third letter.
  const load::SourceBuffer::Cursor good = m.Buffer.CursorAt({8, 45});
  ASSERT_EQ(good.Byte, state_byte);
  // Shows that the cursor works before the loop spoils it; otherwise the empty results below could
  // have another cause.
  EXPECT_EQ(ResolveSlotAt(m.Buffer, good, nullptr).Kind, "state");
  for (const load::SourceBuffer::Cursor bad : {
           load::SourceBuffer::Cursor{{8, 45}, state_byte + 1},           // disagrees with its position
           load::SourceBuffer::Cursor{{8, 45}, text.size() + 1},          // past the end
           load::SourceBuffer::Cursor{{8, 45}, static_cast<size_t>(-1)},  // negative
           load::SourceBuffer::Cursor{{0, 0}, state_byte},
       }) {
    EXPECT_EQ(ResolveSlotAt(m.Buffer, bad, nullptr).Kind, "") << bad.Byte;
  }
  // Inside a character of two bytes.
  const MarkedBuffer wide = Marked(InAction("- {type: transition, state: \"é‸\"}"));
  load::SourceBuffer::Cursor split = wide.Cursor;
  // The letter takes two bytes in UTF-8, so one byte back from the caret behind it is its
  // continuation byte. Pos is left alone and goes on naming the place behind the letter.
  split.Byte -= 1;
  EXPECT_EQ(ResolveSlotAt(wide.Buffer, wide.Cursor, nullptr).Kind, "state");
  EXPECT_EQ(ResolveSlotAt(wide.Buffer, split, nullptr).Kind, "");
}

TEST(ResolveSlotAt, NoElementOrNoDetailGivesNoSlot) {
  // Covers an empty text, a comment, a blank line before the document, broken YAML and a key
  // without a value. Text that cannot be parsed must come out as an empty slot, not as an error.
  for (const char* text : {"‸", "‸# only a comment\n", "‸\nstate_machines: {}\n", "{{{‸", "state_machines:‸\n"}) {
    const MarkedBuffer m = Marked(text);
    EXPECT_EQ(ResolveSlotAt(m.Buffer, m.Cursor, nullptr).Kind, "") << text;
  }
}

TEST(ExpressionFieldName, SelfMovesIntoThePrefixAndDottedNamesLoseTheMachine) {
  struct Case {
    std::string kind, value, want_value, want_prefix, want_machine;
  };
  // The rows show the order of the two steps: "self.speed" has no dot left once the prefix is
  // gone, so Cow stays, while "self.owner.cash" still has one and loses it. "self" without a dot
  // is an ordinary name, and a state slot passes through with "self.x" whole.
  for (const Case& c : std::initializer_list<Case>{
           {"field", "self.speed", "speed", "self.", "Cow"},
           {"field", "self.", "", "self.", "Cow"},
           {"field", "self", "self", "", "Cow"},
           {"field", "self.owner.cash", "owner.cash", "self.", ""},
           {"field", "owner.cash", "owner.cash", "", ""},
           {"state", "self.x", "self.x", "", "Cow"},
       }) {
    Slot s;
    s.Kind = c.kind;
    s.Value = c.value;
    s.Machine = "Cow";
    const Slot out = ExpressionFieldName(s);
    EXPECT_EQ(out.Value, c.want_value) << c.value;
    EXPECT_EQ(out.Prefix, c.want_prefix) << c.value;
    EXPECT_EQ(out.Machine, c.want_machine) << c.value;
  }
}

// Two machines receive what Seller sends; Buyer's second "paid" group is shadowed by its first.
constexpr std::string_view kMarket = R"(type: ostrel_scenario
name: market
state_machines:
  Seller:
    init_state: open
    reference: [{name: buyer, entity: Buyer}]
    states:
      open:
        events:
          - name: sell
            actions:
              - {type: emit_message, target: buyer, message: pa‸id}
  Buyer:
    init_state: wait
    states:
      wait:
        messages_accepted:
          - message: paid
            handlers: [{name: thank, actions: [{type: transition, state: wait}]}]
          - message: paid
            handlers: [{name: again, actions: [{type: transition, state: wait}]}]
          - message: refund
            handlers: [{name: sulk, actions: [{type: transition, state: wait}]}]
)";

TEST(Accepted, EveryGroupOfEachReceivingMachine) {
  const MarkedBuffer m = Marked(std::string(kMarket));
  // Accepted reads sends, gates and the deep analysis, so this test needs a real compile. The same
  // buffer serves the lookup, which makes the action's line and column agree on both sides.
  const Result<compile::ModelResult> model = compile::Model(m.Buffer, projection::ModelFormAuthored);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  ASSERT_NE(model->Config->DeepAnalysis, nullptr);
  const Slot s = ResolveSlotAt(m.Buffer, m.Cursor, model->Config.get());
  ASSERT_EQ(s.Kind, "message");
  EXPECT_EQ(s.Machine, "Seller");
  EXPECT_EQ(s.Value, "paid");
  const std::vector<AcceptedEntry> want{
      {"Buyer", "paid", 18, 22, true},
      {"Buyer", "paid", 20, 22, false},
      {"Buyer", "refund", 22, 22, true},
  };
  EXPECT_EQ(s.Accepted, want);

  // Without a configuration, or one without its deep analysis, nothing is accepted.
  EXPECT_TRUE(ResolveSlotAt(m.Buffer, m.Cursor, nullptr).Accepted.empty());
  // Works on a copy, so dropping the analysis leaves the compiled model as it was. The copy still
  // has its sends, so the empty result comes from the absent analysis.
  model::Config shallow = *model->Config;
  shallow.DeepAnalysis = nullptr;
  EXPECT_TRUE(ResolveSlotAt(m.Buffer, m.Cursor, &shallow).Accepted.empty());
}

}  // namespace
}  // namespace ot::assist
