/*
 * Checks the editor context from cursor to JSON, the choice of concept notes, and the concept
 * table itself. The Items tests run BuildContext on small scenarios, mostly with CursorAt turning
 * a piece of text into a position, while the Notes tests query the ranking and the plural rule
 * directly. The Corpus test holds the table against the engine's own rule lists and builtin
 * signatures. Many expected note lists depend on the table's terms and order, so an edit to the
 * table can change them without any change to the ranking code.
 */
#include "features/editor/editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <set>
#include <string>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/rules.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/compile/load/rules.h"
#include "features/editor/concepts.h"

namespace ot::editor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps the order of the notes, so an ElementsAre on the result checks the ranking as well as the
// choice.
std::vector<std::string> NoteConcepts(const std::vector<ConceptNote>& notes) {
  std::vector<std::string> out;
  for (const ConceptNote& n : notes) out.push_back(n.Concept);
  return out;
}

// The 1-based line and column of the first occurrence of `needle`, as a cursor there.
Selection CursorAt(const std::string& buffer, std::string_view needle) {
  const size_t at = buffer.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  int64_t line = 1, col = 1;
  for (size_t i = 0; i < at; ++i) {
    if (buffer[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return {.Line = line, .Col = col, .FromByte = static_cast<int64_t>(at)};
}

// Tests find their cursor by searching for text such as "field: env.food" or "name: position". The
// first match counts, so an edit here must keep those strings and not repeat them earlier.
const std::string kForager = R"(type: ostrel_scenario
name: forager
metadata:
  display_name: Foragers
  description: Ants looking for food.
  domain: Cellular Automata
environment:
  type: grid2d
  rows: 4
  cols: 4
  layers:
    food: {type: int, init: 1}
state_machines:
  Ant:
    spawn: {seed: 2}
    init_state: searching
    fields:
      locations:
        - {name: position, tracked: true}
    states:
      searching:
        events:
          - name: eat
            actions:
              - {type: update, field: env.food, operator: subtract, value: 1}
        probabilities: [[0.5, 0.5]]
)";

TEST(Items, SelectionIsCollapsedWhenLargeAndPositionsAreLabelled) {
  struct Case {
    std::string text;
    bool collapsed;
  };
  // One case for each limit and one on both: 281 bytes without a line feed, 100 bytes with six
  // line feeds, and 137 + 5 + 138 = 280 bytes with five, which must stay open.
  const Case cases[] = {
      {std::string(281, 'x'), true},
      {std::string(47, 'a') + "\n\n\n\n\n\n" + std::string(47, 'b'), true},
      {std::string(137, 'a') + "\n\n\n\n\n" + std::string(138, 'b'), false},
  };
  for (const Case& c : cases) {
    // The line is left at 0 and the buffer is empty, so neither a position nor a scenario item can
    // join the selection.
    Context ctx = BuildContext("", {.Text = c.text}, "");
    ASSERT_EQ(ctx.Items.size(), 1u);
    EXPECT_EQ(ctx.Items[0].Category, "selection");
    EXPECT_EQ(ctx.Items[0].Collapsed, c.collapsed) << c.text.size();
  }
  EXPECT_EQ(PositionLabel({.Line = 3, .Col = 7}), "Line 3:7");
  EXPECT_EQ(PositionLabel({.Line = 3, .Col = 7, .EndLine = 3, .EndCol = 7}), "Line 3:7");
  EXPECT_EQ(PositionLabel({.Line = 3, .Col = 7, .EndLine = 5, .EndCol = 2}), "Lines 3:7\u20135:2");
  // With no selection, no line, no description and no question nothing is left to tell, and the
  // JSON shrinks to its one fixed key.
  Context nothing = BuildContext("name: x\n", {}, "");
  EXPECT_TRUE(nothing.Items.empty());
  EXPECT_TRUE(nothing.References.empty());
  EXPECT_EQ(ContextJSON(nothing), R"({"items":[]})");
}

TEST(Items, TheCursorInAnActionWritingALayerCallsForTheLayerWriteNote) {
  Context ctx = BuildContext(kForager, CursorAt(kForager, "field: env.food"), "");
  ASSERT_FALSE(ctx.References.empty()) << ContextJSON(ctx);
  // The update's field starts with "env.", which turns the general action concept into the layer
  // write. The cursor's concept takes the first place, hence index 0.
  EXPECT_EQ(ctx.References[0].Title, "Environment layer write");
  std::vector<std::string> categories;
  for (const ContextItem& item : ctx.Items) categories.push_back(item.Category);
  EXPECT_THAT(categories, ElementsAre("position", "action", "detail"));
}

TEST(Items, TheScenarioItemCarriesItsDescriptionAndDomain) {
  const std::string yaml = R"(type: ostrel_scenario
name: shop
metadata:
  display_name: Corner Shop
  description: A shop.
  domain: Retail
state_machines:
  Customer:
    spawn: {seed: 2}
    init_state: browsing
    states:
      browsing: {terminal: true}
)";
  Context ctx = BuildContext(yaml, CursorAt(yaml, "browsing: {"), "");
  std::vector<std::string> shown;
  for (const ContextItem& item : ctx.Items) {
    if (item.Category == "scenario") shown.push_back(item.Title + "|" + item.Body);
  }
  EXPECT_THAT(shown, ElementsAre("Corner Shop|A shop.\n\nDomain: Retail"));
  // In this raw string \n is a backslash and an n, the JSON escape, whereas the line above
  // compares real line feeds. The match also shows that the unset keys, such as concept and
  // collapsed, are absent between the braces.
  EXPECT_THAT(ContextJSON(ctx), HasSubstr(R"({"category":"scenario","title":"Corner Shop","body":"A shop.\n\nDomain: Retail"})"));
}

TEST(Items, AFieldUnderLocationsCallsForTheLocationNote) {
  Context ctx = BuildContext(kForager, CursorAt(kForager, "name: position"), "");
  ASSERT_FALSE(ctx.References.empty()) << ContextJSON(ctx);
  // The element is a field, but "locations" in its path makes CursorConcept choose the location
  // note instead.
  EXPECT_EQ(ctx.References[0].Title, "Location field");
  EXPECT_THAT(ctx.References[0].Shape, StartsWith("fields:\n  locations:"));
}

TEST(Items, ABufferThatDoesNotParseStillGivesSelectionPositionAndNotes) {
  Context ctx = BuildContext("state_machines: [\n  {", {.Text = "walls", .Line = 2, .Col = 3, .FromByte = 20}, "");
  std::vector<std::string> categories;
  for (const ContextItem& item : ctx.Items) categories.push_back(item.Category);
  // A superset check leaves room for an element that may still be found in the broken text. The
  // note comes from the selected word alone, since the question is empty.
  EXPECT_THAT(categories, ::testing::IsSupersetOf({"selection", "position"}));
  EXPECT_THAT(categories, ::testing::Not(::testing::Contains("scenario")));
  EXPECT_THAT(NoteConcepts(ctx.References), ElementsAre("environment"));
}

TEST(Items, PositionsFromOutsideNeverNarrowIntoAnotherLine) {
  for (int64_t line : {int64_t{-1}, (int64_t{1} << 32) + 1, int64_t{1} << 62}) {
    Context ctx = BuildContext(kForager, {.Line = line, .Col = 1, .FromByte = 0}, "\xff\xfe walls");
    for (const ContextItem& item : ctx.Items) EXPECT_NE(item.Category, "detail") << line;
    EXPECT_TRUE(ctx.Candidates.empty());
    EXPECT_THAT(NoteConcepts(ctx.References), ElementsAre("environment"));
  }
  // Line and column are valid here, so the negative byte offset alone must rule the cursor out.
  Context bytes = BuildContext(kForager, {.Line = 1, .Col = 1, .FromByte = -5}, "");
  EXPECT_TRUE(bytes.Candidates.empty());
}

TEST(Notes, QuestionsScoreTermsAsTokensOrSubstrings) {
  EXPECT_THAT(NoteConcepts(ConceptReferences({.Question = "how do walls block movement?"})),
              ElementsAre("environment", "move"));
  // The cursor's concept needs no match in the question and uses one of the three places, so only
  // two scored notes follow.
  EXPECT_THAT(NoteConcepts(ConceptReferences({.Concept = "passivate", .Question = "machine state event condition"})),
              ElementsAre("passivate", "machine", "state"));
  EXPECT_THAT(NoteConcepts(ConceptReferences({.Question = "is there a table lookup?"})), ElementsAre("taxonomy_lookups"));
  // These are the same words as in the question above in another order, so both give the same
  // token set. Only a term with a separator, searched as a substring, can bring in "catalog" here.
  EXPECT_THAT(NoteConcepts(ConceptReferences({.Question = "is there a Lookup Table?"})),
              ElementsAre("catalog", "taxonomy_lookups"));
  EXPECT_THAT(NoteConcepts(ConceptReferences({.Question = "which edge?"})), ElementsAre("environment_topology"));
  // A plural in the selection finds the same note as the singular in the question, because terms
  // and tokens are both reduced.
  EXPECT_THAT(NoteConcepts(ConceptReferences({.Selected = "edges"})), ElementsAre("environment_topology"));
  EXPECT_THAT(NoteConcepts(ConceptReferences({.Concept = "field", .Path = {{.Concept = "locations"}}})),
              ElementsAre("location"));
  // A key the table does not know falls back to the environment note when the path runs through
  // the environment.
  EXPECT_THAT(NoteConcepts(ConceptReferences({.Concept = "unknown", .Path = {{.Concept = "environment"}}})),
              ElementsAre("environment"));
  EXPECT_THAT(NoteConcepts(ConceptReferences(
                  {.Concept = "action", .Entries = {{.Key = "type", .Value = "move"}, {.Key = "type", .Value = "move", .Depth = 1}}})),
              ElementsAre("move"));
  // "food" lacks the "env." prefix, so this update remains a plain action.
  EXPECT_THAT(NoteConcepts(ConceptReferences(
                  {.Concept = "action", .Entries = {{.Key = "type", .Value = "update"}, {.Key = "field", .Value = "food"}}})),
              ElementsAre("action"));
}

TEST(Notes, SingularDropsOnePluralS) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"entities", "entity"}, {"walls", "wall"}, {"class", "class"}, {"is", "i"}, {"s", "s"}, {"ties", "tie"}, {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(Singular(in), want) << in;
}

TEST(Corpus, HasEveryConceptWithItsRulesCodesAndTheBuiltinsFromTheirSignatures) {
  ASSERT_EQ(Corpus().size(), 43u);
  std::set<std::string_view> codes;
  for (const auto* rules : {&calc::kCalcRules}) {
    for (const issue::Rule* r : *rules) codes.insert(r->Code);
  }
  for (const issue::Rule* r : load::kLoaderRules) codes.insert(r->Code);
  for (const issue::Rule* r : environment::kEnvironmentRules) codes.insert(r->Code);
  // A code is one capital letter and four digits standing as a word of its own. Any such code in a
  // note must exist in one of the rule lists gathered above, so removing a rule means updating the
  // notes that cite it.
  static const RE2 kCode("\\b([A-Z][0-9]{4})\\b");
  for (const Concept& c : Corpus()) {
    EXPECT_FALSE(c.Body.empty()) << c.Key;
    EXPECT_THAT(c.Docs, StartsWith(std::string(kDocsSite) + "/")) << c.Key;
    // Full stops stand in for sentences, so a dot inside a name such as env.food counts towards
    // the 30 as well.
    const int sentences = static_cast<int>(std::count(c.Body.begin(), c.Body.end(), '.'));
    EXPECT_LE(sentences, 30) << c.Key;
    re2::StringPiece rest(c.Body);
    std::string code;
    while (RE2::FindAndConsume(&rest, kCode, &code)) EXPECT_TRUE(codes.contains(code)) << c.Key << ": " << code;
  }
  // The loop above passes a body that cites no code at all; these four must cite at least one.
  for (std::string_view key : {"environment", "environment_rule", "location", "parameters"}) {
    EXPECT_THAT(ConceptByKey(key)->Body, ::testing::ContainsRegex("[RAQ][0-9]{4}")) << key;
  }
  const Concept* spatial = ConceptByKey("spatial_builtin");
  ASSERT_NE(spatial, nullptr);
  // The terms are compared in order: five fixed words, then each builtin name as the engine lists
  // them. A new builtin must therefore reach the table too.
  std::vector<std::string> want{"spatial", "builtin", "pathfinding", "unreachable", "unplaced"};
  for (std::string_view name : calc::BuiltinNames()) want.emplace_back(name);
  EXPECT_EQ(spatial->Terms, want);
  EXPECT_THAT(std::string(ShapeOf("spatial_builtin")), HasSubstr(calc::BuiltinSignatures().front()));
  EXPECT_EQ(ShapeOf("machine"), "");
}

}  // namespace
}  // namespace ot::editor
