/*
 * Follows an issue from its rule to JSON and back: a rule's template and its arguments make a
 * violation or an issue, a source map gives it a position, and the result is filtered by severity,
 * joined into text, written as JSON and read again. Three constant rules, one of each severity,
 * supply the data for nearly all of these steps. Many expectations compare complete strings, so
 * the wording of a template, the order of JSON keys and the escaping all count.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/engine/issue/rule.h"
#include "core/engine/issue/validation_issue.h"

namespace ot::issue {
namespace {

using provenance::ConfigPath;
using provenance::Position;
using provenance::SourceMap;

// The error sample. Its verbs take two strings and then an integer, so the argument lists below
// follow that order, as in {"menu", "A-1", 3}.
constexpr Rule kDuplicateSKU{"J1003",
                             Severity::kError,
                             CategoryCatalogs,
                             "ot.core.internal.engine.compile.load",
                             "Duplicate catalog SKU",
                             "catalog %q: duplicate SKU %q at entry %d"};
// The info sample, and the one with a floating-point verb: %g writes 0.5 without trailing zeros.
constexpr Rule kWeights{"C0302",
                        Severity::kInfo,
                        CategoryProbability,
                        "ot.core.internal.engine.compile.load",
                        "Weights renormalised",
                        "%s: weights sum to %g, so renormalizing them to 1.0 materially reshapes the distribution"};
// The warning sample, with a single quoted argument, which makes it the short rule for tests where
// the text itself matters little.
constexpr Rule kNoType{"A0119",
                       Severity::kWarning,
                       CategoryConfigSchema,
                       "ot.core.internal.engine.compile.load",
                       "Missing document type",
                       "document has no type; expected %q"};

// Values outside the enums still have a text: severity 7 reads "error" and stage 9 "validation".
// Reading goes the same way and is case-sensitive, so "Warning" and an empty text become an error,
// and an unknown severity is not played down.
TEST(Severity, TextFormsAndUnmarshalling) {
  EXPECT_EQ(String(Severity::kWarning), "warning");
  EXPECT_EQ(String(static_cast<Severity>(7)), "error");
  EXPECT_EQ(String(static_cast<Stage>(9)), "validation");
  EXPECT_EQ(String(Stage::kReference), "reference");
  const std::pair<std::string, Severity> severities[] = {{"warning", Severity::kWarning}, {"info", Severity::kInfo},
                                                         {"error", Severity::kError},     {"Warning", Severity::kError},
                                                         {"bogus", Severity::kError},     {"", Severity::kError}};
  for (const auto& [text, want] : severities) EXPECT_EQ(UnmarshalSeverity(text), want) << text;
  const std::pair<std::string, Stage> stages[] = {{"parse", Stage::kParse},
                                                  {"reference", Stage::kReference},
                                                  {"Parse", Stage::kValidation},
                                                  {"x", Stage::kValidation}};
  for (const auto& [text, want] : stages) EXPECT_EQ(UnmarshalStage(text), want) << text;
}

TEST(Categories, KeysAreUniqueAndMatchTheCodeScheme) {
  const auto& all = Categories();
  ASSERT_EQ(all.size(), 18u);
  // A strict less-than between neighbours proves two things at once: the list is sorted by key,
  // and no key occurs twice.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1]->Key, all[i]->Key);
  for (const RuleCategory* c : all) {
    ASSERT_EQ(c->Key.size(), 1u);
    // The key must be none of these six letters; the length test above makes it correct to look at
    // the first character alone.
    EXPECT_EQ(std::string("MOTUVX").find(c->Key[0]), std::string::npos) << c->Key;
  }
}

TEST(Violation, FillsTheTemplateAndTravelsAsAnError) {
  Violation v{kDuplicateSKU, ConfigPath::Catalog("menu"), {"menu", "A-1", 3}};
  EXPECT_EQ(v.Error(), R"(catalog "menu": duplicate SKU "A-1" at entry 3)");
  // The violation is buried under two layers, a join with an unrelated error and a wrap with
  // context, to show that the lookup searches through both.
  Error err = Error::Wrap(Error::Join({Error::New("other"), v.AsError()}), "linking references");
  const Violation* found = As<Violation>(err);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Rule->Code, "J1003");
  EXPECT_EQ(found->Path.Key(), "catalog=menu");

  Violation info{kWeights, {}, {"row 2", 0.5}};
  EXPECT_EQ(info.Error(),
            "row 2: weights sum to 0.5, so renormalizing them to 1.0 materially reshapes the distribution");
}

// An authored value of any length is echoed by its first 1,024 bytes and "…", never cut inside a
// UTF-8 sequence; shorter texts and other kinds of argument stay as they are.
TEST(Violation, LongTextArgumentsAreCutWithAnEllipsis) {
  // The 1,023 letters and the two bytes of "é" make 1,025 bytes, so a cut at 1,024 would fall
  // between those two bytes. The whole character is dropped, which leaves 1,023 letters before the
  // ellipsis. The first argument is exactly 1,024 bytes long and stays whole.
  const std::string long_sku = std::string(1023, 'x') + "\u00e9" + std::string(14000, 'y');  // é across the cut
  Violation v{kDuplicateSKU, {}, {std::string(1024, 'm'), long_sku, 3}};
  EXPECT_EQ(v.Error(), "catalog \"" + std::string(1024, 'm') + "\": duplicate SKU \"" + std::string(1023, 'x') +
                           "\u2026\" at entry 3");
  // The ellipsis takes three bytes in UTF-8, hence the 3: the text of 5,000 letters ends up as
  // 1,024 letters plus that mark.
  EXPECT_EQ(New(kNoType, {std::string(5000, 'z')}).Message.size(),
            New(kNoType, {std::string(1024, 'z')}).Message.size() + 3);
}

TEST(ValidationIssue, StringAndJoin) {
  ValidationIssue issue = New(kNoType, {"ostrel_scenario"});
  EXPECT_EQ(issue.String(), R"(document has no type; expected "ostrel_scenario")");
  // A line of -1 is no real place, so the prefix is left out even though a column is set. The
  // fresh issue above gets none either.
  issue.Position = {-1, 4};
  EXPECT_EQ(issue.String(), issue.Message);
  issue.Position = {12, 4};
  EXPECT_EQ(issue.String(), R"(line 12: document has no type; expected "ostrel_scenario")");
  EXPECT_EQ(Join({}), "");
  EXPECT_EQ(Join({issue}), issue.String());
  // The separator stands only between issues: no line break follows the last one, and each issue
  // keeps or lacks its own line prefix.
  EXPECT_EQ(Join({issue, New(kNoType, {"x"})}), issue.String() + "\n" + R"(document has no type; expected "x")");
}

TEST(ValidationIssue, ResolvePlacesIssuesThroughTheSourceMap) {
  const ConfigPath machine = ConfigPath::Machine("Parcel");
  SourceMap map;
  // Only the machine has an entry, so a deeper path can get a position only by falling back to its
  // nearest known ancestor.
  map.Set(machine, {3, 3});

  ValidationIssue without_path = New(kNoType, {"x"});
  without_path.Position = {7, 1};
  // Without a map the conversion still writes the path, but leaves the position at its default.
  // That lets the later Resolve call be the step that fills it in.
  ValidationIssue deep = ToIssue(Violation{kDuplicateSKU, machine.State("S").Event("e").Action(1), {"a", "b", 1}},
                                 Stage::kReference, nullptr);
  EXPECT_EQ(deep.Path, "sm=Parcel|state=S|event=e|action=1");
  EXPECT_EQ(deep.Position, Position{});
  EXPECT_EQ(deep.Stage, Stage::kReference);

  const IssueList input = {without_path, deep};
  const IssueList resolved = Resolve(input, &map);
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[0].Path, "");
  EXPECT_EQ(resolved[0].Position, Position{}) << "with a source map, an issue without a path loses its position";
  EXPECT_EQ(resolved[1].Position, (Position{3, 3})) << "falls back to the machine";
  // Resolve returns a new list, so the caller's issues keep the positions they had.
  EXPECT_EQ(input[0].Position, (Position{7, 1})) << "input unchanged";
  EXPECT_EQ(Resolve(input, nullptr)[0].Position, (Position{7, 1})) << "without a map positions stay";

  // With a map, the conversion does the same lookup at once: the state has no entry, so the
  // machine's position is used.
  EXPECT_EQ(ToIssue(Violation{kDuplicateSKU, machine.State("S"), {"a", "b", 1}}, Stage::kParse, &map).Position,
            (Position{3, 3}));
}

TEST(ValidationIssue, FiltersBySeverityInOrder) {
  // One issue of each severity, in the order warning, error, info, so each filter has to pick
  // exactly one element out of the three.
  const IssueList list = {New(kNoType, {"w"}), New(kDuplicateSKU, {"a", "b", 1}), New(kWeights, {"c", 2.0})};
  ASSERT_EQ(ErrorIssues(list).size(), 1u);
  EXPECT_EQ(ErrorIssues(list)[0].Rule->Code, "J1003");
  ASSERT_EQ(WarningIssues(list).size(), 1u);
  EXPECT_EQ(WarningIssues(list)[0].Rule->Code, "A0119");
  ASSERT_EQ(InfoIssues(list).size(), 1u);
  EXPECT_EQ(InfoIssues(list)[0].Rule->Code, "C0302");
}

TEST(ValidationIssue, TheRuleTextInJSONHasItsArgumentsFilled) {
  // A rule whose template is a bare verb shows the text it carries, never the verb.
  static constexpr Rule kMalformed{"A0128", Severity::kError, {}, {}, "Malformed YAML", "%s"};
  ValidationIssue eof = New(kMalformed, {"EOF"});
  EXPECT_EQ(ToJSON(eof)["rule"]["description"], "EOF");
  // Context put in front of the message later stays out of the rule's text.
  eof.Message = "in the scenario: " + eof.Message;
  EXPECT_EQ(ToJSON(eof)["rule"]["description"], "EOF");
  // An issue built by hand has no arguments: its rule's template as it stands.
  ValidationIssue by_hand;
  // The issue holds a pointer to its rule, so the rule must outlive it.
  by_hand.Rule = &kMalformed;
  EXPECT_EQ(ToJSON(by_hand)["rule"]["description"], "%s");
}

TEST(ValidationIssue, JSONShape) {
  ValidationIssue no_path = New(kNoType, {"ostrel_scenario"});
  no_path.Stage = Stage::kParse;
  // An empty path leaves the "path" key out, while an unset position is still written, as zeros.
  // Comparing the dumped text also fixes the order of the keys, which is not alphabetical: "stage"
  // comes before "rule".
  EXPECT_EQ(ToJSON(no_path).dump(),
            R"({"message":"document has no type; expected \"ostrel_scenario\"","position":{"line":0,"col":0},)"
            R"("stage":"parse","rule":{"code":"A0119","severity":"warning","message":"Missing document type",)"
            R"("description":"document has no type; expected \"ostrel_scenario\""}})");

  SourceMap map;
  map.Set(ConfigPath::Catalog("menu"), {5, 2});
  ValidationIssue placed =
      ToIssue(Violation{kDuplicateSKU, ConfigPath::Catalog("menu"), {"menu", "A<1>", 2}}, Stage::kReference, &map);
  const std::string text = ToJSON(placed).dump();
  // The angle brackets in the SKU are written as they are, while the quote marks that %q adds are
  // escaped for JSON.
  EXPECT_EQ(text, R"({"message":"catalog \"menu\": duplicate SKU \"A<1>\" at entry 2","path":"catalog=menu",)"
                  R"("position":{"line":5,"col":2},"stage":"reference","rule":{"code":"J1003","severity":"error",)"
                  R"("message":"Duplicate catalog SKU","description":"catalog \"menu\": duplicate SKU \"A<1>\" at entry 2"}})");

  auto back = IssueFromJSON(nlohmann::json::parse(text));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Message, placed.Message);
  EXPECT_EQ(back->Path, "catalog=menu");
  EXPECT_EQ(back->Position, (Position{5, 2}));
  EXPECT_EQ(back->Stage, Stage::kReference);
  EXPECT_EQ(back->Rule->Code, "J1003");
  EXPECT_EQ(back->Rule->Severity, Severity::kError);
  EXPECT_EQ(back->Rule->Description, placed.Message) << "the rule's text as it was written, its arguments filled";
  // Writing the issue that was read gives the same bytes again, so a round trip loses nothing that
  // the JSON carries.
  EXPECT_EQ(ToJSON(*back).dump(), text);

  // Invalid UTF-8 taken from a scenario is written as U+FFFD instead of failing the dump.
  ValidationIssue raw = New(kNoType, {"\xFE\xFFt"});
  // Here the quoting verb has already turned the two bad bytes into the visible text \xfe\xff, so
  // the JSON step finds only plain ASCII.
  EXPECT_EQ(ToJSON(raw)["message"], "document has no type; expected \"\\xfe\\xfft\"");
  // Setting the message directly bypasses that quoting and leaves a raw bad byte for the JSON step
  // to replace.
  raw.Message = "bad \xFF byte";
  EXPECT_EQ(nlohmann::json::parse(ToJSON(raw).dump())["message"], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(ToJSON(raw)["message"], "bad \xEF\xBF\xBD byte");

  // Valid JSON of the wrong shape, an array at the top or a number as the message, comes back as a
  // failed result and not as an exception.
  EXPECT_FALSE(IssueFromJSON(nlohmann::json::parse("[1]")).has_value());
  EXPECT_FALSE(IssueFromJSON(nlohmann::json::parse(R"({"message": 5})")).has_value());
}

}  // namespace
}  // namespace ot::issue
