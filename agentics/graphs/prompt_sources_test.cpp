/*
 * Checks the exact text of the formatters and the order, labels and stable marks of the segments
 * from AskSource and FixSource. Segment lists are reduced to short strings by Shape, so a case
 * reads as the expected layout, and bodies are checked apart where their content matters. The
 * length tests work around the 32,768-byte limit from both sides.
 */
#include "agentics/graphs/prompt_sources.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ot::graphs {
namespace {

using provider::Segment;

// Kind name, label and stable mark of each segment: what decides where a segment lands.
std::vector<std::string> Shape(const std::vector<Segment>& segments) {
  // A stable scenario becomes "scenario|Scenario|stable"; the body is left out.
  std::vector<std::string> out;
  for (const Segment& s : segments) out.push_back(std::string(s.Kind.String()) + "|" + s.Label + (s.Stable ? "|stable" : ""));
  return out;
}

// Has to equal the note that ShortenScenario appends, byte for byte, since whole results are
// compared.
const std::string kNote = "\n\u2026 (truncated: the rest of the document is not shown)";

TEST(ShortenScenarioTest, CutsAtACharacterBoundaryPast32KiB) {
  // A three-byte character starting at 32,767 covers byte 32,768.
  const std::string split = std::string(32767, 'a') + "\u20ac" + std::string(40000 - 32770, 'b');
  // Confirms the layout: 32,767 bytes of 'a', 3 of the character and 7,230 of 'b'.
  ASSERT_EQ(split.size(), 40000u);
  EXPECT_EQ(ShortenScenario(split), std::string(32767, 'a') + kNote);
  // The limit is inclusive: 32,768 bytes pass unchanged, one more is cut and gets the note.
  const std::string exact(32768, 'c');
  EXPECT_EQ(ShortenScenario(exact), exact);
  const std::string over(32769, 'd');
  EXPECT_EQ(ShortenScenario(over), std::string(32768, 'd') + kNote);
}

TEST(FormatTest, InstancesAndDiagnostics) {
  // The entries are given out of order to show that the output follows the map's sorted keys.
  EXPECT_EQ(FormatInstances({.Total = 8, .ByEntity = {{"Worker", 3}, {"Order", 5}}}),
            "Total entities: 8\n\nBy type:\n  Order: 5\n  Worker: 3\n");
  EXPECT_EQ(FormatInstances({.Total = 2, .ByState = {{"open", 1}, {"closed", 1}}, .ByEntity = {{"B", 1}, {"A", 1}}}),
            "Total entities: 2\n\nBy type:\n  A: 1\n  B: 1\n\nBy state:\n  closed: 1\n  open: 1\n");
  // The cases cover all parts set, a rule without a code, and a code without path or rule.
  struct Case {
    Diagnostic diagnostic;
    std::string want;
  } cases[] = {
      {{4, 7, "bad name", "P1601", "machines[0]", "names must be unique"},
       "[P1601] line 4, column 7: bad name (at machines[0])\nRule P1601: names must be unique"},
      {{0, 0, "no place", "", "", "a rule"}, "line 0, column 0: no place\nRule : a rule"},
      {{2, 1, "plain", "edit", "", ""}, "[edit] line 2, column 1: plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDiagnostic(c.diagnostic), c.want);
}

TEST(AskSourceTest, SegmentsInOrderWithTheScenarioStableAndShortened) {
  // Both odd totals come with a filled map, which shows that Total alone lets the entities in.
  struct Case {
    const char* what;
    AskSource source;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing", {}, {"question|Question"}},
      {"only a question", {.Question = "why?"}, {"question|Question"}},
      {"everything",
       {.Scenario = "name: S", .Entities = {.Total = 3}, .CursorBody = "line 3", .DocsBody = "docs", .Question = "q"},
       {"scenario|Scenario|stable", "entities|Entities", "cursor|Cursor", "docs|Reference", "question|Question"}},
      {"no total, maps filled", {.Entities = {.Total = 0, .ByEntity = {{"A", 2}}}}, {"question|Question"}},
      {"negative total", {.Entities = {.Total = -1, .ByState = {{"s", 1}}}}, {"question|Question"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Shape(c.source.Segments()), c.want);
  }
  // Shows that Segments itself shortens the scenario, so a caller can pass the full text.
  const std::string big(40000, 'x');
  EXPECT_EQ(AskSource{.Scenario = big}.Segments().at(0).Body, std::string(32768, 'x') + kNote);
}

TEST(FixSourceTest, SegmentsInOrderWithAttemptsLast) {
  const FixSource full{
      .Instruction = "rename",
      .EditorFocus = {{.Kind = provider::KindCursor, .Label = "Selection", .Body = "{}"}},
      .Scenario = std::string(40000, 'y'),
      .Template = "# T",
      .Issue = {.Line = 1, .Column = 2, .Message = "bad"},
      .Fragment = "states: []",
      .FragmentLabel = "Machine Order",
      .DocsBody = "docs",
      .Guidance = "keep it short",
      .Prior = {{.Candidate = "one"}, {.Candidate = "two", .Diagnostics = {{.Line = 3, .Message = "x"}, {.Message = "y"}}}},
  };
  // Attempt 1 has no diagnostics and gives one segment; attempt 2 gives two, which puts the
  // rejection at index 10.
  const std::vector<Segment> segments = full.Segments();
  EXPECT_EQ(Shape(segments),
            (std::vector<std::string>{"scenario|Scenario|stable", "template|Template|stable", "question|Instruction",
                                      "cursor|Selection", "issue|Issue", "fragment|Machine Order", "docs|Reference",
                                      "guidance|Guidance", "attempt|Attempt 1", "attempt|Attempt 2",
                                      "rejection|Attempt 2 rejected because"}));
  EXPECT_EQ(segments[0].Body.size(), 40000u);  // edits see the whole scenario
  EXPECT_EQ(segments[7].Body, "The author's guidance: keep it short");
  EXPECT_EQ(segments[10].Body, "- line 3, column 0: x\n- line 0, column 0: y\n");

  // Line, column and code are set but the message is empty, so no issue segment appears.
  const FixSource unset_issue{.Issue = {.Line = 4, .Column = 1, .Code = "P1601"}};
  EXPECT_TRUE(unset_issue.Segments().empty());
}

}  // namespace
}  // namespace ot::graphs
