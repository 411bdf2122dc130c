/*
 * Checks the type reading, the issues made from it and the key lookup on small YAML texts. The
 * cases cover both the lenient decode and the line scan behind it, then the severity, message and
 * position of the issues.
 */
#include "core/engine/compile/load/document_type.h"

#include <gtest/gtest.h>

namespace ot::load {
namespace {

TEST(DeclaredType, ReadsTheKeyOrFallsBackToTheFirstTypeLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"type: ostrel_scenario\nname: x\n", "ostrel_scenario"},
      {"name: x\n", ""},
      {"", ""},
      {"type: theme\n", "theme"},
      // Not a mapping at its root: the first unindented "type:" line is read, quotes dropped.
      {"- a\ntype: 'ostrel_scenario'\n", "ostrel_scenario"},
      {"- a\n  type: theme\n", ""},
      {"type: [a]\n", "[a]"},                   // a type that is no scalar: the scan reads the line
      {"- a\r\ntype: \"x\"\r\n", "x"},          // carriage returns are dropped
      {"name: [unclosed\ntype: abc\n", "abc"},  // a syntax error: likewise
  };
  // The text is streamed into the failure message because the loop gives no other hint of which
  // case failed.
  for (const auto& [text, want] : cases) EXPECT_EQ(DeclaredType(text), want) << text;
}

TEST(CheckConfigType, WarnsOnAbsentAndRefusesForeignTypes) {
  EXPECT_TRUE(CheckConfigType("type: ostrel_scenario\nname: x\n").empty());

  issue::IssueList absent = CheckConfigType("name: x\n");
  ASSERT_EQ(absent.size(), 1u);
  EXPECT_EQ(absent[0].Rule->Code, "A0119");
  EXPECT_EQ(absent[0].Rule->Severity, issue::Severity::kWarning);
  EXPECT_EQ(absent[0].Message, absent[0].Rule->Description) << "A0119 takes no arguments";
  EXPECT_EQ(absent[0].Position, (provenance::Position{0, 0}));

  issue::IssueList foreign = CheckConfigType("name: x\n\ntype: theme\n");
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0].Rule->Code, "A0120");
  EXPECT_EQ(foreign[0].Message,
            "config: document declares type \"theme\"; a Ostrel scenario config must declare `type: ostrel_scenario`");
  EXPECT_EQ(foreign[0].Position, (provenance::Position{3, 0}));
  EXPECT_EQ(foreign[0].Stage, issue::Stage::kParse);
}

TEST(TopLevelKeyLine, FindsRootKeysOnly) {
  EXPECT_EQ(TopLevelKeyLine("a: 1\nb:\n  type: x\ntype: y\n", "type"), 4);
  // Here `type` is a list item, not a key.
  EXPECT_EQ(TopLevelKeyLine("- type\n", "type"), 0);
  EXPECT_EQ(TopLevelKeyLine("", "type"), 0);
  EXPECT_EQ(TopLevelKeyLine("a: [\n", "a"), 0);
}

}  // namespace
}  // namespace ot::load
