/*
 * Checks the completion, definition, help and JSON functions against a small farm scenario and
 * against slots filled in by hand. CandidatesAt takes a marked text along the whole path: the mark
 * becomes a cursor, the text is compiled into a view, the cursor is resolved to a slot and the
 * slot yields items. Tests that need no more than a kind or a name set those members on a Slot and
 * skip the text. Many checks compare whole label lists, so the order of the items counts as well
 * as their presence. Some calls pass a null view to pin down what remains without one.
 */
#include "core/lsp/assist/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/lsp/assist/farm_test_util.h"
#include "core/lsp/assist/vocabulary.h"

namespace ot::assist {
namespace {

using Labels = std::vector<std::string>;

// Keeps the order and any duplicates, so comparing the result with a list checks both.
Labels LabelsOf(const std::vector<CompletionItem>& items) {
  Labels out;
  for (const CompletionItem& item : items) out.push_back(item.Label);
  return out;
}

bool Has(const Labels& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Returns the first match, or null when no item has the label. The pointer refers into `items` and
// is valid only while that vector lives.
const CompletionItem* Find(const std::vector<CompletionItem>& items, std::string_view label) {
  for (const CompletionItem& item : items) {
    if (item.Label == label) return &item;
  }
  return nullptr;
}

// The slot at the caret of a farm text and the candidates the view gives for it.
struct AtCaret {
  // Kept beside the items because their replace ranges are byte offsets into this buffer, from
  // which the mark is already gone.
  MarkedBuffer Marked;
  // Kept so that a test can query the same view again for definitions and help.
  Compiled Built;
  assist::Slot At;
  std::vector<CompletionItem> Items;
};

// The order matters: the mark must be removed before the text is compiled, and the slot is
// resolved against the configuration of that same compilation.
AtCaret CandidatesAt(const std::string& text, bool with_view = true) {
  AtCaret out{Marked(text), {}, {}, {}};
  out.Built = CompileView(out.Marked.Buffer);
  out.At = ResolveSlotAt(out.Marked.Buffer, out.Marked.Cursor, out.Built.Config.get());
  // Leaving out the view affects this step alone; the slot above was still resolved with the full
  // configuration.
  out.Items = CandidatesForSlot(out.At, with_view ? &out.Built.View : nullptr);
  return out;
}

// The token "sp" is both the filter and the text to be replaced, so accepting "speed" turns "sp *
// 2" into "speed * 2".
TEST(CandidatesForSlot, ExpressionItemsBeginWithThePrefixAndShareTheTokenRange) {
  const AtCaret at = CandidatesAt(FarmAt("sp|", "sp * 2"));
  ASSERT_EQ(at.At.Kind, "field");
  ASSERT_FALSE(at.Items.empty());
  const std::string& text = at.Marked.Buffer.Bytes();
  for (const CompletionItem& item : at.Items) {
    EXPECT_EQ(item.Label.substr(0, 2), "sp") << item.Label;
    // An assertion that stops the test, because the next line reads both optionals.
    ASSERT_TRUE(item.ReplaceFromByte && item.ReplaceToByte) << item.Label;
    // The range is half open: its length is to minus from, here 2 bytes.
    EXPECT_EQ(text.substr(*item.ReplaceFromByte, *item.ReplaceToByte - *item.ReplaceFromByte), "sp");
  }
  EXPECT_TRUE(Has(LabelsOf(at.Items), "speed"));
  EXPECT_TRUE(Has(LabelsOf(at.Items), "spare"));
  // The detail names the machine whose expression holds the caret.
  EXPECT_EQ(Find(at.Items, "speed")->Detail, "field of Cow");
}

TEST(CandidatesForSlot, FamiliesOfAnExpression) {
  // An empty token after an operator: every family the expected kind allows.
  const AtCaret cow = CandidatesAt(FarmAt("1 + |", "1 + "));
  // The empty token still resolves to a field slot, and with no prefix to filter by, whole
  // families are listed.
  ASSERT_EQ(cow.At.Kind, "field");
  const Labels labels = LabelsOf(cow.Items);
  // Fields of Cow, parameters, the turn operand, builtins in table order, then the eight Moore
  // directions; no cell outside a per-cell expression, no marker label inside an expression.
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 7),
            (Labels{"speed", "spare", "pos", "param.rate", "param.herd", "turn", "abs"}));
  // Only the two ends of the list are compared, so builtins added between "abs" and the directions
  // do not disturb this test.
  EXPECT_EQ(std::vector<std::string>(labels.end() - 8, labels.end()),
            (Labels{"dir_north", "dir_east", "dir_south", "dir_west", "dir_north_east", "dir_south_east",
                    "dir_south_west", "dir_north_west"}));
  EXPECT_FALSE(Has(labels, "cell"));
  EXPECT_EQ(Find(cow.Items, "turn")->Kind, "operand");
  EXPECT_EQ(Find(cow.Items, "min")->Detail, "min(number, number) -> promoted number");
  // Bounds and default come from the declaration, and the description follows the colon.
  EXPECT_EQ(Find(cow.Items, "param.rate")->Detail, "float parameter, default 0.5, min 0.0, max 1.0: growth");

  // A layer argument: the layers alone, no builtins, operands or directions.
  const AtCaret layer = CandidatesAt(FarmAt("cell_value(|", "cell_value(, pos)"));
  ASSERT_EQ(layer.At.Kind, "layer");
  EXPECT_EQ(LabelsOf(layer.Items), (Labels{"food", "wall"}));
  EXPECT_EQ(layer.Items[0].Detail, "float layer, init 1.5");

  // A marker argument: the markers, legend ones first.
  const AtCaret marker = CandidatesAt(FarmAt("marker(|", "row_of(marker())"));
  ASSERT_EQ(marker.At.Kind, "marker");
  EXPECT_EQ(LabelsOf(marker.Items), (Labels{"nest", "gate"}));
  EXPECT_EQ(marker.Items[0].Detail, "map marker at 1:2");
  // The detail tells where the marker stands in the grid; one without a place is covered by the
  // topology test below.
  EXPECT_EQ(marker.Items[1].Detail, "map marker at 2:0");

  // A location argument: the location fields and builtins; "marker(nest)" is no plain name.
  const AtCaret location = CandidatesAt(FarmAt("row_of(|", "row_of()"));
  ASSERT_EQ(location.At.FieldUse, "location");
  const Labels places = LabelsOf(location.Items);
  // The expected use narrows every family: "pos" and "located_at" stay, while the number field,
  // the parameter and "turn" drop out.
  EXPECT_TRUE(Has(places, "pos"));
  EXPECT_FALSE(Has(places, "speed"));
  EXPECT_TRUE(Has(places, "located_at"));
  EXPECT_FALSE(Has(places, "param.rate"));
  EXPECT_FALSE(Has(places, "turn"));
  // Outside an expression the same use does offer "marker(nest)"; see the "location" row in
  // MembersAndTheirFieldUses.
  EXPECT_TRUE(std::none_of(places.begin(), places.end(), [](const std::string& l) { return l.find('(') != l.npos; }));

  // A machine argument: only machines with a tracked field.
  const AtCaret machine = CandidatesAt(FarmAt("num_occupants(|", "num_occupants()"));
  ASSERT_EQ(machine.At.Kind, "entity");
  EXPECT_EQ(LabelsOf(machine.Items), (Labels{"Cow", "Bull"}));
}

TEST(CandidatesForSlot, TurnAndCellOperands) {
  // Bull has its own field "turn", which the operand gives way to.
  std::string bull = Farm();
  // The 69 is the exact length of the searched text, so the replacement swaps that handler list
  // and leaves the rest of the farm as it was.
  bull.replace(bull.find("handlers: [{name: thank, actions: [{type: transition, state: wait}]}]"), 69,
               "handlers: [{name: thank, actions: [{type: update, field: at, expr: \"1 + ‸\"}]}]");
  const AtCaret in_bull = CandidatesAt(bull);
  // Shows that the edit landed in Bull, without which the count below would prove nothing.
  ASSERT_EQ(in_bull.At.Machine, "Bull");
  const Labels labels = LabelsOf(in_bull.Items);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "turn"), 1);  // the field, not the operand
  EXPECT_EQ(Find(in_bull.Items, "turn")->Kind, "field");

  // A rule's expression runs per cell.
  const AtCaret rule = CandidatesAt(FarmAt("cell_value(wall, |cell) == 0"));
  // PerCell is what separates this slot from the field slot in FamiliesOfAnExpression, where
  // "cell" must not appear.
  ASSERT_TRUE(rule.At.PerCell);
  ASSERT_EQ(rule.At.Kind, "field");
  const CompletionItem* cell = Find(rule.Items, "cell");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->Kind, "operand");
  // No field or parameter comes before the operand here.
  EXPECT_EQ(LabelsOf(rule.Items).front(), "cell");
}

TEST(CandidatesForSlot, WithoutAViewOnlyVocabulariesMessagesAndOperands) {
  const AtCaret at = CandidatesAt(FarmAt("1 + |", "1 + "), /*with_view=*/false);
  const Labels labels = LabelsOf(at.Items);
  // With a view, three fields and two parameters stand before "turn"; both families need the view,
  // so here it moves to the front.
  EXPECT_EQ(labels.front(), "turn");
  EXPECT_TRUE(Has(labels, "abs"));
  // The farm's view gives eight directions, a null view the four straight ones.
  EXPECT_EQ(std::vector<std::string>(labels.end() - 4, labels.end()),
            (Labels{"dir_north", "dir_east", "dir_south", "dir_west"}));
  EXPECT_FALSE(Has(labels, "speed"));

  // Albums come from the view, so without one the list is empty, whereas a direction slot still
  // has its fixed names.
  Slot album;
  album.Kind = "album";
  EXPECT_TRUE(CandidatesForSlot(album, nullptr).empty());
  Slot direction;
  direction.Kind = "direction";
  EXPECT_EQ(CandidatesForSlot(direction, nullptr).size(), 4u);
}

// Each row names a slot kind, its full list in order and the detail of the first item.
TEST(CandidatesForSlot, FixedVocabulariesAndAlbums) {
  const Compiled farm = CompileView(load::NewSourceBuffer(Farm(), ""));
  struct Case {
    std::string kind;
    Labels labels;
    std::string detail;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"on", {"create", "enter"}, "timestamp trigger"},
           {"func", {"default", "random", "faker", "inherit", "from_catalog", "asset"}, "field strategy"},
           {"frame", {"snapshot", "live"}, "values read under update: sync"},
           {"boundary", {"bounded", "toroidal"}, "what a step off the grid's edge does"},
           {"direction",
            {"dir_north", "dir_east", "dir_south", "dir_west", "dir_north_east", "dir_south_east", "dir_south_west",
             "dir_north_west"},
            "grid direction"},
           {"actiontype",
            {"transition", "update", "new_entity", "set_reference", "emit_message", "set_next_wake", "for_each",
             "aggregate", "passivate", "move"},
            "action type"},
           {"neighbourhood", {"von_neumann", "moore"}, "which cells neighbour a cell"},
           {"update_operator", {"set", "add", "subtract"}, "update operator"},
           {"condition_operator", {"is", "is_not", "atLeast", "atMost"}, "condition operator"},
           {"album", {"ants", "zebras"}, "asset album"},
       }) {
    // Nothing but the kind is set, so neither a prefix nor a machine narrows the list.
    Slot s;
    s.Kind = c.kind;
    const std::vector<CompletionItem> items = CandidatesForSlot(s, &farm.View);
    EXPECT_EQ(LabelsOf(items), c.labels) << c.kind;
    // Stops before items[0] is read from an empty list.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].Detail, c.detail) << c.kind;
    EXPECT_EQ(items[0].Kind, c.kind) << c.kind;
    // A slot without a replace range passes none on to its items.
    EXPECT_FALSE(items[0].ReplaceFromByte.has_value());
  }
  Slot func;
  func.Kind = "func";
  // "inherit" has a detail of its own, which the table cannot show because it looks at the first
  // item only.
  EXPECT_EQ(Find(CandidatesForSlot(func, &farm.View), "inherit")->Detail,
            "same-name non-catalog field through a reference (K1110)");
}

// The use filters the fields of Cow: an empty use keeps all three, "number" and "update" drop
// "pos", and "location" keeps "pos" and adds the markers, spelled as calls.
TEST(CandidatesForSlot, MembersAndTheirFieldUses) {
  const Compiled farm = CompileView(load::NewSourceBuffer(Farm(), ""));
  struct Case {
    std::string kind, use;
    Labels labels;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"field", "", {"speed", "spare", "pos"}},
           {"field", "number", {"speed", "spare"}},
           {"field", "update", {"speed", "spare"}},
           {"field", "location", {"pos", "marker(nest)", "marker(gate)"}},
           {"state", "", {"idle", "walk", "gone"}},
           {"reference", "", {"owner"}},
       }) {
    Slot s;
    s.Kind = c.kind;
    s.FieldUse = c.use;
    s.Machine = "Cow";
    EXPECT_EQ(LabelsOf(CandidatesForSlot(s, &farm.View)), c.labels) << c.kind << " " << c.use;
  }
  // A machine the view does not know gives an empty list, not the fields of some other machine.
  Slot unknown;
  unknown.Kind = "field";
  unknown.Machine = "Nobody";
  EXPECT_TRUE(CandidatesForSlot(unknown, &farm.View).empty());
  // The typed "env." becomes part of each label, so the inserted text keeps its qualifier.
  Slot env_field;
  env_field.Kind = "layer";
  env_field.Prefix = "env.";
  EXPECT_EQ(LabelsOf(CandidatesForSlot(env_field, &farm.View)), (Labels{"env.food", "env.wall"}));
}

TEST(CandidatesForSlot, MessagesAndTheirDefinitions) {
  // Cow sends to its owner, a Bull: Bull's groups are listed, Calf's are not.
  const AtCaret at = CandidatesAt(FarmAt("message: \"pa|id\""));
  ASSERT_EQ(at.At.Kind, "message");
  // Guards the two reads of Accepted[0] in this test.
  ASSERT_EQ(at.At.Accepted.size(), 1u);
  EXPECT_EQ(at.At.Accepted[0].Machine, "Bull");
  EXPECT_EQ(LabelsOf(at.Items), (Labels{"paid"}));
  const std::vector<DefinitionTarget> one = DefinitionForSlot(at.At, &at.Built.View);
  ASSERT_EQ(one.size(), 1u);
  // The target repeats the position of the accepted entry; the view is not asked for it.
  EXPECT_EQ((std::pair{one[0].Line, one[0].Col}), (std::pair{at.At.Accepted[0].Line, at.At.Accepted[0].Col}));

  // Two receivers of one message: one item, detailed with the first; both receiving groups
  // are definitions, a shadowed one and other messages are not.
  Slot s;
  s.Kind = "message";
  s.Value = "paid";
  s.Accepted = {{"Bull", "paid", 70, 22, true},
                {"Calf", "paid", 77, 22, true},
                {"Calf", "paid", 79, 22, false},
                {"Calf", "late", 81, 22, true},
                {"Ox", "paid", 0, 0, true}};
  // Duplicates are merged by message name and keep first-seen order: "paid" occurs four times but
  // is listed once, ahead of "late". The null view shows that the slot itself supplies them.
  EXPECT_EQ(LabelsOf(CandidatesForSlot(s, nullptr)), (Labels{"paid", "late"}));
  EXPECT_EQ(CandidatesForSlot(s, nullptr)[0].Detail, "accepted by Bull");
  EXPECT_EQ(DefinitionForSlot(s, nullptr), (std::vector<DefinitionTarget>{{70, 22}, {77, 22}}));
  // A message that no entry accepts has no definition.
  s.Value = "refund";
  EXPECT_TRUE(DefinitionForSlot(s, nullptr).empty());
}

TEST(DefinitionForSlot, ByKind) {
  const AtCaret at = CandidatesAt(FarmAt("speed + |1"));
  const projection::ScenarioModel& view = at.Built.View;
  struct Case {
    std::string kind, value, machine;
    int line;  // 0: none
  };
  const auto line_of = [&](std::string_view text) {
    const std::string& bytes = at.Marked.Buffer.Bytes();
    return static_cast<int>(std::count(bytes.begin(), bytes.begin() + bytes.find(text), '\n')) + 1;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"field", "speed", "Cow", line_of("measures: [{name: speed")},
           {"field", "self.speed", "Cow", line_of("measures: [{name: speed")},
           {"field", "nothing", "Cow", 0},
           {"state", "walk", "Cow", line_of("      walk:")},
           {"layer", "wall", "", line_of("    wall:")},
           {"parameter", "herd", "", line_of("  herd:")},
           {"entity", "Bull", "", line_of("  Bull:")},
           {"marker", "gate", "", line_of("  markers:")},
           {"reference", "owner", "Cow", 0},
           {"field", "", "Cow", 0},
       }) {
    Slot s;
    s.Kind = c.kind;
    s.Value = c.value;
    s.Machine = c.machine;
    // An engaged but empty inspection sends the name through ExpressionFieldName, which is what
    // lets "self.speed" find the field "speed".
    s.Expression = calc::ExpressionInspection{};
    const std::vector<DefinitionTarget> got = DefinitionForSlot(s, &view);
    // Lines count from 1, so 0 is free to mean that no definition is expected. The reference row
    // ends here because references have no lookup, the last row because its value is empty.
    if (c.line == 0) {
      EXPECT_TRUE(got.empty()) << c.kind << " " << c.value;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.kind << " " << c.value;
      EXPECT_EQ(got[0].Line, c.line) << c.kind << " " << c.value;
    }
  }
  // A field whose position is unknown has no definition.
  projection::ScenarioModel bare = view;
  bare.Entities[0].Fields[0].Position = std::nullopt;
  bare.Entities[0].Fields[1].Position = projection::Position{0, 0};
  for (const char* name : {"speed", "spare"}) {
    Slot s;
    s.Kind = "field";
    s.Value = name;
    s.Machine = "Cow";
    EXPECT_TRUE(DefinitionForSlot(s, &bare).empty()) << name;
  }
}

// The model is written out by hand, since the farm has a grid and no nodes.
TEST(EnvironmentCandidates, NodesAndEdgeAttributesOfATopology) {
  projection::ScenarioModel view;
  view.Environment = projection::ModelEnvironment{
      .Type = "topology",
      .Nodes = {{"a1", 1, 2.5}, {"the mill", 0, 0}, {"", 3, 4}},
      .EdgeAttributes = {{"toll", "float"}, {"lanes", "int"}},
      .Weight = "toll",
  };
  Slot node;
  node.Kind = "node";
  const std::vector<CompletionItem> nodes = CandidatesForSlot(node, &view);
  // An id that is no plain name is quoted: the space in "the mill" calls for it, and so does the
  // empty id.
  EXPECT_EQ(LabelsOf(nodes), (Labels{"a1", "'the mill'", "''"}));
  EXPECT_EQ(nodes[0].Detail, "node at x 1, y 2.5");
  Slot edge;
  edge.Kind = "edge_attribute";
  const std::vector<CompletionItem> edges = CandidatesForSlot(edge, &view);
  // Only the attribute that Weight names gets the suffix; "lanes" stays a plain edge attribute.
  EXPECT_EQ(edges[0].Detail, "float edge attribute, the path weight");
  EXPECT_EQ(edges[1].Detail, "int edge attribute");
  // Inside an expression, a quoted node id is no plain name and is dropped.
  node.Expression = calc::ExpressionInspection{.Parameter = calc::ParamKind::kParamNode, .CanComplete = true};
  EXPECT_EQ(LabelsOf(CandidatesForSlot(node, &view)), (Labels{"a1"}));
  // A marker only a legend names is not placed.
  view.Environment->Legend = {{.Char = "N", .Marker = "nest"}};
  Slot marker;
  marker.Kind = "marker";
  EXPECT_EQ(CandidatesForSlot(marker, &view).at(0).Detail, "map marker (not placed in grid)");
}

// The value in force is printed only when it differs from the default: 3 against 3 adds nothing, 5
// against 3 adds ", value 5". A missing bound is left out, and Step is never shown in these texts.
// Whole bounds of a float keep a decimal, so 0 reads "0.0".
TEST(ParameterDetail, BoundsValueAndDescription) {
  struct Case {
    model::Parameter p;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{.Name = "n", .Type = "int", .Default = 3, .Value = 3}, "int parameter, default 3"},
           {{.Name = "n", .Type = "int", .Default = 3, .Value = 5}, "int parameter, default 3, value 5"},
           {{.Name = "r",
           .Type = "float",
           .Default = 0.5,
           .Min = 0,
           .Max = 1,
           .Step = 0.1,
           .Description = "d",
           .Value = 0.5},
            "float parameter, default 0.5, min 0.0, max 1.0: d"},
           {{.Name = "r", .Type = "float", .Default = 1e6, .Max = 2e6, .Value = 1.5e6},
            "float parameter, default 1e+06, max 2e+06, value 1.5e+06"},
       }) {
    EXPECT_EQ(ParameterDetail(c.p), c.want);
  }
}

TEST(ParameterCandidates, RangesOutsideAndInsideExpressions) {
  std::string text = Farm();
  // The 24 is the length of the searched text. The value becomes a bare "param." with the caret
  // behind it, outside any expression.
  text.replace(text.find("operator: add, value: 1}"), 24, "operator: add, value: param.‸}");
  const AtCaret outside = CandidatesAt(text);
  ASSERT_EQ(outside.At.Kind, "parameter");
  ASSERT_TRUE(outside.At.ReplaceFromByte.has_value());
  EXPECT_EQ(LabelsOf(outside.Items), (Labels{"param.rate", "param.herd"}));
  for (const CompletionItem& item : outside.Items) {
    EXPECT_EQ(item.ReplaceFromByte, outside.At.ReplaceFromByte);
    EXPECT_EQ(item.ReplaceToByte, outside.At.ReplaceToByte);
    // "param." is 6 bytes long. The whole prefix is replaced, so accepting an item gives
    // "param.rate" and not "param.param.rate".
    EXPECT_EQ(*item.ReplaceToByte - *item.ReplaceFromByte, 6);
  }
  // Inside an expression the typed "param.r" also filters, and "param.herd" drops out.
  const AtCaret inside = CandidatesAt(FarmAt("param.r|", "1 + param.r"));
  ASSERT_EQ(inside.At.Kind, "parameter");
  EXPECT_EQ(LabelsOf(inside.Items), (Labels{"param.rate"}));
  EXPECT_EQ(inside.Items[0].ReplaceFromByte, inside.At.ReplaceFromByte);
}

// The rows cover a qualified field, a plain field, the operand, a direction, a parameter, an
// unknown name and a caret between tokens. The last two expect empty help. In "param.herd" the
// caret stands in the first part, yet the help covers the whole dotted name.
TEST(ExpressionHelp, InItsOrder) {
  struct Case {
    std::string anchor, expr;
    Help want;
  };
  const std::string min_sig = "min(number, number) -> promoted number";
  for (const Case& c : std::initializer_list<Case>{
           {"self.sp|eed", "self.speed * 2", {"self.speed", "field of Cow"}},
           {"sp|eed", "speed * 2", {"speed", "field of Cow"}},
           {"tu|rn", "turn + 1", {"turn", std::string(kTurnHelp)}},
           {"dir_south_w|est", "dir_south_west + 0", {"dir_south_west", "Grid direction (7)."}},
           {"par|am.herd", "param.herd + 1", {"param.herd", "int parameter, default 3"}},
           {"nothing|", "nothing + 1", {}},
           {"1 + | 2", "1 +  2", {}},
       }) {
    const AtCaret at = CandidatesAt(FarmAt(c.anchor, c.expr));
    ASSERT_TRUE(at.At.Expression.has_value()) << c.anchor;
    EXPECT_EQ(ExpressionHelp(at.At, &at.Built.View), c.want) << c.anchor;
  }
  // Builtins need no view, so the help is found with a null one.
  const AtCaret builtin = CandidatesAt(FarmAt("mi|n(", "min(1, 2)"));
  const Help help = ExpressionHelp(builtin.At, nullptr);
  EXPECT_EQ(help.Name, "min");
  // The signature is followed by a blank line; the 2 added to the length takes in both newlines,
  // and the rest of the text is left open.
  EXPECT_EQ(help.Text.substr(0, min_sig.size() + 2), min_sig + "\n\n");
  // Without a view: four directions only, and turn is the operand.
  const AtCaret diagonal = CandidatesAt(FarmAt("dir_south_w|est", "dir_south_west + 0"));
  EXPECT_EQ(ExpressionHelp(diagonal.At, nullptr), Help{});
  const AtCaret west = CandidatesAt(FarmAt("dir_w|est", "dir_west + 0"));
  // The number is the direction's 1-based place in the list: "dir_west" is fourth, and
  // "dir_south_west" above is seventh.
  EXPECT_EQ(ExpressionHelp(west.At, nullptr), (Help{"dir_west", "Grid direction (4)."}));
}

// The slot holds the bare name "rate", and the help adds the "param." in front. An undeclared name
// and a null view both give empty help.
TEST(ParameterHelp, DeclaredParametersOnly) {
  const Compiled farm = CompileView(load::NewSourceBuffer(Farm(), ""));
  Slot s;
  s.Kind = "parameter";
  s.Value = "rate";
  EXPECT_EQ(ParameterHelp(s, &farm.View),
            (Help{"param.rate", "float parameter, default 0.5, min 0.0, max 1.0: growth"}));
  s.Value = "nope";
  EXPECT_EQ(ParameterHelp(s, &farm.View), Help{});
  s.Value = "rate";
  EXPECT_EQ(ParameterHelp(s, nullptr), Help{});
}

// The first item has every member set, and its range start of 0 must still be written, because
// only an absent range is left out. The second lacks detail and range, so those keys vanish.
TEST(ToJSON, ItemsAndTargetsWithTheirOmissions) {
  const std::vector<CompletionItem> items{
      {.Label = "a", .Kind = "field", .Detail = "d", .ReplaceFromByte = 0, .ReplaceToByte = 3},
      {.Label = "b\xff", .Kind = "state"},
  };
  EXPECT_EQ(ToJSON(items), R"([{"label":"a","kind":"field","detail":"d","replaceFromByte":0,"replaceToByte":3},)"
                           R"({"label":"b\ufffd","kind":"state"}])");
  const std::vector<DefinitionTarget> targets{{3, 7}};
  EXPECT_EQ(ToJSON(targets), R"([{"line":3,"col":7}])");
  // No targets still give a JSON array, not null or an empty text.
  EXPECT_EQ(ToJSON(std::span<const DefinitionTarget>{}), "[]");
}

}  // namespace
}  // namespace ot::assist
