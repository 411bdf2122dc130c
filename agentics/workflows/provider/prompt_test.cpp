/*
 * Pins down how BuildPrompt turns system blocks, segments and history into a Prompt, and how
 * SegmentKind reads and writes its JSON name. The table cases share one test body, which runs each
 * with the same two history messages and compares the system blocks, the closing user text and the
 * labels of the segments used. Stable segments are expected as system blocks, the others as
 * markdown sections of one last user message. Plain tests beside the table cover a call without
 * history, the digest and the kinds.
 */
#include "agentics/workflows/provider/prompt.h"

#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::provider {
namespace {

using ot::testing::IsOk;
using ot::testing::StatusIs;

// Needs a prompt with at least one message, which is why the callers assert the message count
// first. A first block that is not text makes std::get throw, so a wrong shape fails the test.
std::string UserText(const Prompt& prompt) {
  const Message& last = prompt.Messages().back();
  EXPECT_EQ(last.Role, "user");
  return std::get<TextBlock>(last.Content.at(0)).Text;
}

// The field order is the order of the positional braces in the table below. `name` becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct Case {
  std::string name;
  std::vector<Block> system;
  std::vector<Segment> segments;
  std::vector<Block> want_system;
  std::string want_user;
  std::vector<std::string> want_labels;  // of the segments used, in result order
};

class BuildPromptTest : public ::testing::TestWithParam<Case> {};

TEST_P(BuildPromptTest, RendersStableAndVolatileSegments) {
  const Case& c = GetParam();
  // A copy, because c.segments itself is handed to BuildPrompt and compared with this at the end.
  const std::vector<Segment> segments_before = c.segments;
  const std::vector<Message> history = {TextMessage("user", "earlier"), TextMessage("assistant", "reply")};
  Prompt prompt = BuildPrompt(c.system, c.segments, history);
  EXPECT_EQ(prompt.System(), c.want_system);
  // Two history messages plus the new user message, which is expected even when no segment feeds
  // it, as in the case "nothing". The assert also guards the indexing and UserText below.
  ASSERT_EQ(prompt.Messages().size(), 3u);
  EXPECT_EQ(prompt.Messages()[0], history[0]);
  EXPECT_EQ(UserText(prompt), c.want_user);
  std::vector<std::string> labels;
  for (const Segment& s : prompt.Segments()) {
    labels.push_back(s.Label);
    // Sixteen hex digits spell the 8 bytes of digest that a test below compares in full.
    EXPECT_EQ(s.Digest.size(), 16u);
  }
  EXPECT_EQ(labels, c.want_labels);
  EXPECT_EQ(c.segments, segments_before) << "the arguments are not changed";
}

// In the first case B has an empty body and leaves neither a section nor a label. A body without a
// final line feed gains one ("q" gives "## Q\n\nq\n"), while "y\n" and "text\n\n" come through as
// they are. With two stable segments only the later block, "two", carries the cache mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildPromptTest,
    ::testing::Values(
        Case{"stable_empty_and_markdown",
             {},
             {{.Kind = KindInstructions, .Label = "A", .Body = "x", .Stable = true},
              {.Kind = KindQuestion, .Label = "B", .Body = ""},
              {.Kind = KindQuestion, .Label = "C", .Body = "y\n"}},
             {{.Text = "x", .Cache = true}},
             "## C\n\ny\n",
             {"A", "C"}},
        Case{"cache_mark_on_last_stable_only_after_given_blocks",
             {{.Text = "given", .Cache = false}},
             {{.Kind = KindInstructions, .Label = "A", .Body = "one", .Stable = true},
              {.Kind = KindSchema, .Label = "S", .Body = "two", .Stable = true}},
             {{.Text = "given", .Cache = false}, {.Text = "one", .Cache = false}, {.Text = "two", .Cache = true}},
             "",
             {"A", "S"}},
        Case{"fences_tag_json_and_yaml_and_sections_are_separated",
             {},
             {{.Kind = KindCursor, .Label = "Cursor", .Body = "{}\n"},
              {.Kind = KindScenario, .Label = "Scenario", .Body = "a: 1"}},
             {},
             "## Cursor\n\n```json\n{}\n```\n\n## Scenario\n\n```yaml\na: 1\n```\n",
             {"Cursor", "Scenario"}},
        Case{"two_trailing_newlines_keep_one",
             {},
             {{.Kind = KindDocs, .Label = "D", .Body = "text\n\n"}},
             {},
             "## D\n\ntext\n\n",
             {"D"}},
        Case{"stable_segments_come_first_in_the_result",
             {},
             {{.Kind = KindQuestion, .Label = "Q", .Body = "q"},
              {.Kind = KindInstructions, .Label = "I", .Body = "i", .Stable = true}},
             {{.Text = "i", .Cache = true}},
             "## Q\n\nq\n",
             {"I", "Q"}},
        Case{"nothing", {}, {}, {}, "", {}}),
    [](const auto& p) { return p.param.name; });

TEST(BuildPromptTest, NoSegmentsNoHistoryGiveOneEmptyUserMessage) {
  Prompt prompt = BuildPrompt({}, {}, {});
  EXPECT_TRUE(prompt.System().empty());
  ASSERT_EQ(prompt.Messages().size(), 1u);
  EXPECT_EQ(UserText(prompt), "");
  EXPECT_TRUE(prompt.Segments().empty());
}

// a and b differ in kind, label and stability but share a body, so their digests must match; c
// differs from a in the body alone.
TEST(BuildPromptTest, DigestIsTheBodysOnly) {
  Prompt a = BuildPrompt({}, {{.Kind = KindDocs, .Label = "one", .Body = "same"}}, {});
  Prompt b = BuildPrompt({}, {{.Kind = KindSchema, .Label = "two", .Body = "same", .Stable = true}}, {});
  Prompt c = BuildPrompt({}, {{.Kind = KindDocs, .Label = "one", .Body = "other"}}, {});
  EXPECT_EQ(a.Segments()[0].Digest, b.Segments()[0].Digest);
  EXPECT_NE(a.Segments()[0].Digest, c.Segments()[0].Digest);
  // The first 8 bytes of SHA-256("same").
  EXPECT_EQ(a.Segments()[0].Digest, "0967115f2813a354");
}

TEST(SegmentKindTest, ReadsByNameAndKeepsTheFormat) {
  SegmentKind kind;
  // The raw string includes the quotes, since UnmarshalJSON takes JSON text and not a bare name.
  ASSERT_THAT(kind.UnmarshalJSON(R"("vars")"), IsOk());
  EXPECT_EQ(kind, KindVariables);
  EXPECT_EQ(kind.Format(), "markdown");
  EXPECT_THAT(kind.UnmarshalJSON(R"("variables")"), StatusIs(R"(unknown prompt segment kind "variables")"));
  EXPECT_EQ(kind, KindVariables) << "a failed read leaves the kind";
  ASSERT_THAT(kind.UnmarshalJSON(R"("semantic-model")"), IsOk());
  EXPECT_EQ(kind.Format(), "yaml");
}

TEST(SegmentKindTest, EveryKindWritesItsNameAndReadsBackToItself) {
  // A fixed count, so adding or removing a kind fails here until the number is changed with it.
  EXPECT_EQ(SegmentKinds().size(), 28u);
  for (const SegmentKind& kind : SegmentKinds()) {
    ot::Result<std::string> written = kind.MarshalJSON();
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, "\"" + std::string(kind.String()) + "\"");
    // Starts from a fixed kind, so a read that succeeds without storing anything shows up for the
    // other kinds.
    SegmentKind back = KindSystem;
    ASSERT_THAT(back.UnmarshalJSON(*written), IsOk());
    EXPECT_EQ(back, kind);
  }
}

}  // namespace
}  // namespace ot::provider
