/*
 * Checks what ResolveEditContext and its pieces report, by exact strings. The larger part puts a
 * caret mark into the farm scenario, splits the marked text into buffer and cursor, and compares
 * the target, the detail entries and the scenario fields. The later tests call the pieces directly
 * over hand-made elements, environments and a configuration, to reach fallbacks the farm has no
 * case for. The expected words and counts come from the farm text, so a change there moves them
 * too.
 */
#include "core/lsp/assist/edit_context.h"

#include <gtest/gtest.h>

#include "core/engine/compile/sourcewalk/walk.h"
#include "core/lsp/assist/farm_test_util.h"

namespace ot::assist {
namespace {

// `text` has to carry a caret mark; Marked yields both the buffer and the cursor, so no case
// counts lines or bytes by hand.
EditContext ContextAt(const std::string& text) {
  const MarkedBuffer m = Marked(text);
  return ResolveEditContext(m.Buffer, m.Cursor);
}

// The farm with the caret at the "|" of the first occurrence of `anchor` from the start.
std::string FarmFromTop(std::string_view anchor) {
  std::string text = Farm();
  std::string plain(anchor);
  // The anchor must hold a "|": erasing at npos throws std::out_of_range.
  plain.erase(plain.find('|'), 1);
  const size_t at = text.find(plain);
  EXPECT_NE(at, std::string::npos) << anchor;
  // The bar's offset in the anchor is also the mark's offset in the match: "      id|le:" puts it
  // 8 bytes in, after six spaces and "id". The leading spaces belong to the search and pin the
  // indentation.
  if (at != std::string::npos) text.insert(at + anchor.find('|'), kCaret);
  return text;
}

// `index` stays -1 for named elements, even those that sit in a list, such as the event "rest";
// the nameless actions, conditions and rules give their list position.
struct TargetCase {
  const char* anchor;
  std::string kind, label, detail;
  int index = -1;
};

class TargetAt : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetAt, LabelAndDetail) {
  const TargetCase& c = GetParam();
  const EditContext got = ContextAt(FarmFromTop(c.anchor));
  ASSERT_TRUE(got.Target.Found) << c.anchor;
  EXPECT_EQ(got.Target.Kind, c.kind);
  EXPECT_EQ(got.Target.Label, c.label);
  EXPECT_EQ(got.Target.Detail, c.detail);
  EXPECT_EQ(got.Target.Index, c.index);
  // Has to stop the case, as back() on an empty vector is undefined.
  ASSERT_FALSE(got.Target.Path.empty());
  EXPECT_EQ(got.Target.Path.back().Kind, c.kind);  // its own crumb comes last
  EXPECT_EQ(got.Scenario.DisplayName, "Farm");
}

// The details follow the farm: idle has a description, which is its detail, while walk has none
// and shows its event count. The map has 3 rows of 4 characters, and its two markers are gate,
// listed under markers, and nest, placed through the legend's "N". Legend "#" lists food before
// wall although the text writes wall first. Cases are named by position because gtest allows
// neither the spaces nor the punctuation of an anchor in a name.
INSTANTIATE_TEST_SUITE_P(
    Farm, TargetAt,
    ::testing::Values(
        TargetCase{"      id|le:", "state", "State \"idle\"", "chewing"},
        TargetCase{"      wa|lk:", "state", "State \"walk\"", "2 events"},
        TargetCase{"      go|ne:", "state", "State \"gone\"", "terminal; 0 events"},
        TargetCase{"  C|ow:", "state machine", "State machine \"Cow\"", "3 states, 6 fields"},
        TargetCase{"- name: re|st", "event", "Event \"rest\"", "1 condition, 0 actions"},
        TargetCase{"- {type: update, field: speed, ex|pr", "action", "Action 2", "action 2 of event \"tick\"", 2},
        TargetCase{"[{fi|eld: speed, operator: atLeast", "condition", "Condition 0", "condition 0 of event \"rest\"",
                   0},
        TargetCase{"{name: sp|eed", "field", "Field \"speed\"", "field of machine Cow (measure)"},
        TargetCase{"{name: ow|ner", "reference", "Reference \"owner\"", "→ entity Bull"},
        TargetCase{"  init_st|ate: idle", "init state", "Init state", "→ state idle"},
        TargetCase{"metad|ata:", "metadata", "Scenario metadata", ""},
        TargetCase{"  blocked|_by", "blocked_by", "Blocked_by", "int layer, init 0"},
        TargetCase{"    fo|od: {type: float", "environment layer", "Environment layer \"food\"",
                   "float layer, init 1.5"},
        TargetCase{"\"#|\": {wall", "legend", "Legend \"#\"", "food: 0, wall: 1"},
        TargetCase{"\".|\": {}", "legend", "Legend \".\"", "keeps layer defaults"},
        TargetCase{"\"N|\": {marker", "legend", "Legend \"N\"", "marker: nest"},
        TargetCase{"  ma|p:", "environment map", "Environment map", "3 × 4 grid, 2 layers, 2 markers"},
        TargetCase{"environment:|", "environment", "Environment", "3 × 4 grid, 2 layers, 2 markers"},
        TargetCase{"{la|yer: food, add", "environment rule", "Environment rule 0",
                   "add 0.5 on layer food where cell_value(wall, cell) == 0, at the close of every turn", 0},
        TargetCase{"{la|yer: food, decay", "environment rule", "Environment rule 1",
                   "decay 0.1 on layer food, every 5 turns at their close", 1}),
    [](const ::testing::TestParamInfo<TargetCase>& p) { return "Case" + std::to_string(p.index); });

TEST(ResolveEditContext, EntriesWithTheCaretMarked) {
  const EditContext c = ContextAt(FarmFromTop("{type: update, field: speed, operator: a|dd"));
  ASSERT_TRUE(c.Detail.Found);
  EXPECT_EQ(c.Detail.Kind, "action");
  EXPECT_EQ(c.Detail.Label, "Action 0");
  EXPECT_EQ(c.Detail.Note, "action 0 of event \"tick\"");
  // The lines keep the order of the source. Comparing whole entries also proves that no second
  // line is marked.
  const std::vector<DetailEntry> want{
      {"type", "update", 0, -1, false},
      {"field", "speed", 0, -1, false},
      {"operator", "add", 0, -1, true},
      {"value", "1", 0, -1, false},
  };
  EXPECT_EQ(c.Detail.Entries, want);
  // Crumbs: the nameless list items show their index.
  std::vector<std::string> labels;
  for (const Breadcrumb& b : c.Target.Path) labels.push_back(b.Label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"state_machines", "Cow", "states", "idle", "events", "tick", "actions", "[0]"}));
  // Position 0 is the "state_machines" container, which has a crumb of its own, so the machine
  // comes second.
  EXPECT_EQ(c.Target.Path.at(1).Kind, "state machine");
  EXPECT_EQ(c.Target.Path.back().Index, 0);
}

// Column 0 is the chance to stay and column n belongs to event n - 1. The row 0.5, 0.25, 0.125,
// 0.125 thus reads stay, tick, rest, and then event_2, a made-up key from the zero-based event
// number.
TEST(ResolveEditContext, ProbabilityRowsAreKeyedByEvent) {
  const EditContext c = ContextAt(FarmFromTop("[[0.5, 0.|25"));
  ASSERT_TRUE(c.Target.Found);
  EXPECT_EQ(c.Target.Concept, "probability_row");
  EXPECT_EQ(c.Target.Label, "Probability row 0");
  EXPECT_EQ(c.Target.Detail, "row 0 of state \"idle\"");
  std::vector<std::string> keys;
  for (const DetailEntry& e : c.Detail.Entries) keys.push_back(e.Key);
  // idle has two events; a fourth column has none.
  EXPECT_EQ(keys, (std::vector<std::string>{"stay", "tick", "rest", "event_2"}));
  // The caret stands in 0.25, the second column, hence entry 1.
  EXPECT_TRUE(c.Detail.Entries.at(1).Cursor);
}

TEST(ResolveEditContext, HelpForTheTokenOrParameterUnderTheCaret) {
  {
    // A declared name: the detail of its candidate.
    const EditContext c = ContextAt(FarmAt("cell_value(wa|ll, cell) == 0"));
    // The word is in a rule's `where`, ahead of the action's expression, so FarmAt finds it only
    // by its second search from the top. The detail is now about the layer and no longer about the
    // rule.
    EXPECT_EQ(c.Detail.Kind, "expression");
    EXPECT_EQ(c.Detail.Label, "wall");
    EXPECT_EQ(c.Detail.Note, "int layer, init 0");
  }
  {
    std::string text = Farm("min(speed, 2)");
    // Two bytes in is between "mi" and "n": a caret inside the name counts as on it.
    text.insert(text.find("min(speed") + 2, kCaret);
    const EditContext c = ContextAt(text);
    ASSERT_TRUE(c.Detail.Found);
    EXPECT_EQ(c.Detail.Kind, "expression");
    EXPECT_EQ(c.Detail.Label, "min");
    // rfind with position 0 is a prefix test: the signature and the blank line are fixed, the
    // description after them may be reworded.
    EXPECT_EQ(c.Detail.Note.rfind("min(number, number) -> promoted number\n\n", 0), 0u);
    EXPECT_EQ(c.Target.Label, "Action 2");  // the target stays the element
    EXPECT_FALSE(c.Detail.Entries.empty());
  }
  {
    const EditContext c = ContextAt(FarmAt("sp|eed + 1"));
    EXPECT_EQ(c.Detail.Label, "speed");
    // This is the completion candidate's wording; the field's own element reads "field of machine
    // Cow (measure)".
    EXPECT_EQ(c.Detail.Note, "field of Cow");
  }
  {
    std::string text = Farm();
    // The 24 bytes replaced are exactly "operator: add, value: 1}", the end of tick's first
    // action.
    text.replace(text.find("operator: add, value: 1}"), 24, "operator: add, value: param.ra‸te}");
    const EditContext c = ContextAt(text);
    EXPECT_EQ(c.Detail.Kind, "expression");
    EXPECT_EQ(c.Detail.Label, "param.rate");
    // The parameter still has its default, so ParameterDetail adds no value part. The bounds,
    // written 0 and 1 in the farm, are printed as floats.
    EXPECT_EQ(c.Detail.Note, "float parameter, default 0.5, min 0.0, max 1.0: growth");
  }
}

// The caret is on an empty line ahead of the first key. The scenario fields are filled all the
// same, as they do not depend on the caret.
TEST(ResolveEditContext, NothingBeforeTheFirstElement) {
  const EditContext c = ContextAt("# a farm\n‸\n" + Farm());
  EXPECT_FALSE(c.Target.Found);
  EXPECT_EQ(c.Target.Index, -1);
  EXPECT_FALSE(c.Detail.Found);
  EXPECT_TRUE(c.Detail.Entries.empty());
  EXPECT_EQ(c.Scenario.DisplayName, "Farm");
  EXPECT_EQ(c.Scenario.Description, "Cows on a field");
  EXPECT_EQ(c.Scenario.Domain, "ecology");
}

TEST(ResolveEditContext, ATextThatDoesNotDecodeStillHasItsElements) {
  // An unknown key: no configuration, but the element index and builtin help remain.
  const auto broken = [](std::string_view expr, std::string_view anchor) {
    std::string text = Farm(expr);
    // Replaces the 8 bytes of Bull's key line with the same line plus a key indented as its child,
    // so the text stays well-formed YAML and only decoding refuses it.
    text.replace(text.find("  Bull:\n"), 8, "  Bull:\n    bogus: 1\n");
    std::string plain(anchor);
    plain.erase(plain.find('|'), 1);
    text.insert(text.find(plain) + anchor.find('|'), kCaret);
    return text;
  };
  const EditContext c = ContextAt(broken("min(speed, 2)", "mi|n(speed"));
  ASSERT_TRUE(c.Target.Found);
  EXPECT_EQ(c.Target.Label, "Action 2");
  // With a configuration this would be "action 2 of event \"tick\""; the label needs only the
  // element index.
  EXPECT_EQ(c.Target.Detail, "");
  EXPECT_EQ(c.Detail.Kind, "expression");
  EXPECT_EQ(c.Detail.Label, "min");
  EXPECT_EQ(c.Scenario.DisplayName, "");
  EXPECT_EQ(ContextAt(broken("turn + 1", "tu|rn + 1")).Detail.Label, "turn");
  // 4 is the one-based place of dir_west in the list of directions.
  EXPECT_EQ(ContextAt(broken("dir_west + 1", "dir_w|est + 1")).Detail.Note, "Grid direction (4).");
  EXPECT_EQ(ContextAt(broken("speed + 1", "sp|eed + 1")).Detail.Kind, "action");  // no view, no field help
  // Without a configuration a state has no detail; a leaf keeps its entries.
  EXPECT_EQ(ContextAt(broken("1", "      id|le:")).Target.Detail, "");
  EXPECT_FALSE(ContextAt(broken("1", "      id|le:")).Detail.Found);
  // Four spaces before the key skip the metadata's description, which is indented by two, and
  // reach the one in idle.
  const EditContext leaf = ContextAt(broken("1", "    descr|iption"));
  EXPECT_EQ(leaf.Target.Concept, "description");
  ASSERT_TRUE(leaf.Detail.Found);
  EXPECT_EQ(leaf.Detail.Entries.at(0).Value, "chewing");
}

// Each bad cursor breaks one rule: a byte that does not match its position, a byte past the end of
// the text, and a line below the first.
TEST(ResolveEditContext, CursorsOffTheText) {
  const MarkedBuffer m = Marked(FarmFromTop("      id|le:"));
  for (const load::SourceBuffer::Cursor bad : {
           load::SourceBuffer::Cursor{m.Cursor.Pos, m.Cursor.Byte + 1},
           load::SourceBuffer::Cursor{m.Cursor.Pos, m.Buffer.Bytes().size() + 1},
           load::SourceBuffer::Cursor{{-3, 1}, 0},
       }) {
    const EditContext c = ResolveEditContext(m.Buffer, bad);
    EXPECT_FALSE(c.Target.Found);
    EXPECT_FALSE(c.Detail.Found);
    EXPECT_EQ(c.Scenario.DisplayName, "Farm");  // the scenario context is still filled
  }
  // Empty text, invalid UTF-8, unclosed braces, bare nested lists, and an alias to the very list
  // that holds it, which would never end if it were simply followed.
  for (const char* text : {"", "\xff\xfe", "{{{", "- - - -", "a: &x [*x]"}) {
    const load::SourceBuffer b = load::NewSourceBuffer(text, "");
    const EditContext c = ResolveEditContext(b, b.CursorAt({1, 1}));
    EXPECT_FALSE(c.Detail.Found) << text;
  }
}

// The column is fixed at 1; a test that adds several elements passes rising lines so that no two
// start at the same place.
provenance::Element Make(std::string concept_name, std::string name = "", int index = -1, int line = 1) {
  provenance::Element e;
  e.Pos = {line, 1};
  e.Concept = std::move(concept_name);
  e.Name = std::move(name);
  e.Index = index;
  return e;
}

// Elements of a hand-made index, for the fallbacks no farm text reaches.
struct Indexed {
  provenance::Index Index;
  // Returns the element's number, which indexes elements() and goes into ElementAt as Number.
  int Add(provenance::Element e) { return Index.Add(std::move(e)); }
};

TEST(Label, Fallbacks) {
  Indexed idx;
  const int metadata = idx.Add(Make("metadata", "metadata", -1, 1));
  const int team = idx.Add(Make("metadata", "team", -1, 2));
  const int bare = idx.Add(Make("metadata", "", -1, 3));
  const int taxonomy = idx.Add(Make("taxonomy", "colour", -1, 4));
  const int item = idx.Add(Make("item", "", 3, 5));
  const int other = idx.Add(Make("policy_table", "haste", -1, 6));
  const int empty = idx.Add(Make("", "", -1, 7));
  // ElementAt holds references, so it is built for the one call, after the last Add.
  const auto label = [&](int n) { return Label({idx.Index, idx.Index.elements()[static_cast<size_t>(n)], n}); };
  // A metadata element that is nameless or named like its concept stands for the whole block;
  // another name is shown after a colon.
  EXPECT_EQ(label(metadata), "Scenario metadata");
  EXPECT_EQ(label(team), "Metadata: team");
  EXPECT_EQ(label(bare), "Scenario metadata");
  EXPECT_EQ(label(taxonomy), "Taxonomy \"colour\"");
  EXPECT_EQ(label(item), "Item 3");
  // The name "haste" is dropped here: a concept with no wording of its own gets its display word
  // with a capital, plus the index if it has one, as in "Item 3".
  EXPECT_EQ(label(other), "Policy table");
  EXPECT_EQ(label(empty), "");
}

// The words are not a plain swap of underscores for spaces: blocked_by keeps its own, and machine
// and message gain a word.
TEST(KindLabel, DisplayWords) {
  for (const auto& [concept_name, word] : std::initializer_list<std::pair<const char*, const char*>>{
           {"machine", "state machine"},
           {"message", "accepted message"},
           {"grid_row", "grid row"},
           {"init_state", "init state"},
           {"policy_table", "policy table"},
           {"environment_map", "environment map"},
           {"probability_row", "probability row"},
           {"environment_rule", "environment rule"},
           {"environment_layer", "environment layer"},
           {"state", "state"},
           {"blocked_by", "blocked_by"},
       }) {
    EXPECT_EQ(KindLabel(concept_name), word);
  }
}

TEST(EnvironmentDetail, TopologyAndMissingPieces) {
  // Directed is left at its default, which the first check reads as undirected. The counts are not
  // put in the singular, hence "1 edges".
  projection::ModelEnvironment topo{.Type = "topology",
                                    .Nodes = {{"a", 0, 0}, {"b", 1, 1}},
                                    .Edges = {{"a", "b", {}}},
                                    .Layers = {{.Name = "traffic", .Type = "int"}}};
  const provenance::Element env = Make("environment");
  EXPECT_EQ(EnvironmentDetail(env, &topo), "undirected topology, 2 nodes, 1 edges, 1 layers");
  topo.Directed = true;
  EXPECT_EQ(EnvironmentDetail(env, &topo), "directed topology, 2 nodes, 1 edges, 1 layers");
  EXPECT_EQ(EnvironmentDetail(env, nullptr), "");
  EXPECT_EQ(EnvironmentDetail(Make("environment_layer", "nope"), &topo), "");
  EXPECT_EQ(EnvironmentDetail(Make("legend", "#"), &topo), "");
  EXPECT_EQ(EnvironmentDetail(Make("blocked_by"), &topo), "");
  // There are no rules, so index 0 is already past the end; like -1 it must give an empty detail
  // and not reach into the list.
  EXPECT_EQ(EnvironmentRuleDetail(Make("environment_rule", "", 0), &topo), "");
  EXPECT_EQ(EnvironmentRuleDetail(Make("environment_rule", "", -1), &topo), "");
}

TEST(ToJSON, BreadcrumbsAndEntriesWithTheirOmissions) {
  const std::vector<Breadcrumb> path{{"state machine", "machine", "Cow", -1}, {"item", "item", "[0]", 0}};
  EXPECT_EQ(ToJSON(path), R"([{"kind":"state machine","concept":"machine","label":"Cow","index":-1},)"
                          R"({"kind":"item","concept":"item","label":"[0]","index":0}])");
  const std::vector<DetailEntry> entries{{"type", "move", 0, -1, true}, {"k\xc3", "", 1, 2, false}};
  EXPECT_EQ(ToJSON(entries), R"([{"key":"type","value":"move","depth":0,"index":-1,"cursor":true},)"
                             R"({"key":"k\ufffd","depth":1,"index":2}])");
}

}  // namespace
}  // namespace ot::assist

namespace ot::assist {
namespace {

// Details over a hand-made configuration, for the cases a compiled one refuses or never has.
TEST(DetailFor, OverAHandMadeConfig) {
  // Only the element index comes from this text. The configuration below is built by hand and
  // differs on purpose: it lacks the dimension "size" and the event "e", and gives gone an event
  // the text does not have.
  const std::string text =
      "taxonomy:\n  colour: {options: [a]}\n  size: {options: [b]}\n"
      "state_machines:\n  Cow:\n    init_state: nowhere\n    reference: [{name: owner, entity: X}]\n"
      "    states:\n      gone:\n        terminal: true\n      open:\n        events:\n          - name: e\n";
  const sourcewalk::WalkResult walked = sourcewalk::Walk(text);
  model::Config cfg;
  model::StateMachine cow;
  cow.Name = "Cow";
  cow.InitState = -1;
  model::State gone;
  gone.Name = "gone";
  gone.Terminal = true;
  gone.Events.push_back(model::Event{.Name = "c"});
  model::State open;
  open.Name = "open";
  // The states are copied, so they must be complete by now, and StateIndex must give their
  // positions in this order.
  cow.States = {gone, open};
  cow.StateIndex = {{"gone", 0}, {"open", 1}};
  // With no entity resolved, the detail falls back to naming the machine that owns the slot.
  cow.ReferenceSlots = {{.Name = "owner", .EntityIdx = -1}};
  cow.ReferenceIndex = {{"owner", 0}};
  cfg.StateMachines = {cow};
  cfg.StateMachineIndex = {{"Cow", 0}};
  cfg.Taxonomy["colour"] = {.Name = "colour"};

  const auto detail = [&](std::string_view concept_name, std::string_view name) -> std::string {
    const provenance::ElementList& list = walked.index.elements();
    for (size_t n = 0; n < list.size(); ++n) {
      if (list[n].Concept == concept_name && list[n].Name == name) {
        return DetailFor({walked.index, list[n], static_cast<int>(n)}, &cfg, nullptr);
      }
    }
    // Several checks expect an empty detail, so a missing element would pass for one if it were
    // not reported here.
    ADD_FAILURE() << "no element " << concept_name << " " << name;
    return "";
  };
  EXPECT_EQ(detail("state", "gone"), "terminal; 1 event");
  EXPECT_EQ(detail("state", "open"), "0 events");
  EXPECT_EQ(detail("taxonomy", "colour"), "taxonomy dimension");
  EXPECT_EQ(detail("taxonomy", "size"), "");
  EXPECT_EQ(detail("reference", "owner"), "reference slot of machine Cow");
  EXPECT_EQ(detail("init_state", "init_state"), "");
  EXPECT_EQ(detail("event", "e"), "");  // the compiled state has no such event
  // The machine's reference slot is not counted as a field.
  EXPECT_EQ(detail("machine", "Cow"), "2 states, 0 fields");

  // Probability columns past the state's events, and without a configuration.
  const provenance::ElementList& list = walked.index.elements();
  size_t state_gone = 0;
  while (list[state_gone].Name != "gone") ++state_gone;
  const ElementAt at{walked.index, list[state_gone], static_cast<int>(state_gone)};
  // gone has one event, so column 1 is "c" and column 2 becomes event_1. Without a configuration
  // even column 1 has only its number, event_0.
  EXPECT_EQ(ProbabilityRowLabel(at, &cfg, 0), "stay");
  EXPECT_EQ(ProbabilityRowLabel(at, &cfg, 1), "c");
  EXPECT_EQ(ProbabilityRowLabel(at, &cfg, 2), "event_1");
  EXPECT_EQ(ProbabilityRowLabel(at, nullptr, 1), "event_0");
}

}  // namespace
}  // namespace ot::assist
