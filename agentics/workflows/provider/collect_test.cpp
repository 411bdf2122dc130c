/*
 * Checks how Collect folds a stream of chunks into one reply, and how ThinkingMessages cuts
 * thinking text into messages. Most Collect tests pass a list of chunks through a scripted
 * sequence in which each carries an OK status; the error test writes its own sequence so that it
 * can see whether reading went on after the failure. The cutting rules are table-driven, one named
 * case per rule.
 */
#include <gtest/gtest.h>

#include "agentics/workflows/provider/stream.h"
#include "base/testing/status_matchers.h"

namespace ot::provider {
namespace {

using ot::testing::IsOk;
using ot::testing::StatusIs;

// A sequence of the given pairs; a failed status ends it.
Seq<Chunk> Scripted(std::vector<std::pair<Chunk, Status>> pairs) {
  // The pairs move into the closure, so the sequence owns its data and can outlive this call.
  return [pairs = std::move(pairs)](const Yield<Chunk>& yield) {
    for (const auto& [chunk, status] : pairs) {
      // A false from yield means the consumer wants no more, so nothing may be yielded after it.
      if (!yield(chunk, status)) return;
    }
  };
}

std::pair<Result, Status> CollectChunks(std::vector<Chunk> chunks) {
  std::vector<std::pair<Chunk, Status>> pairs;
  for (Chunk& c : chunks) pairs.emplace_back(std::move(c), Status());
  return Collect(Scripted(std::move(pairs)));
}

// Arrival order is 1, 0, 1, 0, yet block 0's text comes first in the result; within block 1,
// "world" and "!" keep their arrival order.
TEST(CollectTest, BlocksJoinInBlockOrder) {
  auto [r, status] = CollectChunks({{.BlockID = 1, .Text = "world"},
                                    {.BlockID = 0, .Text = "Hello, "},
                                    {.BlockID = 1, .Text = "!"},
                                    {.BlockID = 0, .Thinking = "hm"}});
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(r.Text, "Hello, world!");
  EXPECT_EQ(r.Thinking, "hm");
  EXPECT_EQ(r.ThinkingMessages, std::vector<std::string>{"hm"});
  EXPECT_TRUE(r.JSON.empty());
}

// Fragments are matched by block, so the second fragment of block 5 needs no ID or name. Block 5
// was seen before block 2, so its call comes first despite the higher number.
TEST(CollectTest, ToolFragmentsJoinAndKeepFirstAppearanceOrder) {
  auto [r, status] = CollectChunks({
      {.BlockID = 5, .Tool = ToolFragment{.ID = "c5", .Name = "query", .Input = R"({"sql":)"}},
      {.BlockID = 2, .Tool = ToolFragment{.ID = "c2", .Name = "list"}},
      {.BlockID = 5, .Tool = ToolFragment{.Input = R"("select 1"})", .Continuation = "state"}},
      {.Stop = "tool_use"},
      {.BlockID = 9, .Usage = Usage{.Input = 3, .Output = 4, .Calls = 1}},
      {.Stop = "", .Usage = Usage{.Output = 2}},
  });
  ASSERT_THAT(status, IsOk());
  ASSERT_EQ(r.Tools.size(), 2u);
  EXPECT_EQ(r.Tools[0], (ToolCall{.ID = "c5", .Name = "query", .Input = R"({"sql":"select 1"})", .Continuation = "state"}));
  // A call that never received any input ends up with an empty JSON object, not an empty string.
  EXPECT_EQ(r.Tools[1], (ToolCall{.ID = "c2", .Name = "list", .Input = "{}"}));
  EXPECT_EQ(r.Stop, "tool_use") << "an empty stop keeps the last one";
  // Usage adds up over chunks: output is 4 + 2 = 6, while input and calls come from one chunk
  // alone.
  EXPECT_EQ(r.Usage, (Usage{.Input = 3, .Output = 6, .Calls = 1}));
}

TEST(CollectTest, LastNonEmptyRefusalWins) {
  auto [r, status] = CollectChunks({{.Refusal = "first"}, {.Refusal = "second"}, {.Text = "x"}, {.Stop = "refusal"}});
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(r.Refusal, "second");
  EXPECT_EQ(r.Stop, "refusal");
}

TEST(CollectTest, AnErrorMidStreamReturnsThePartialReplyWithIt) {
  bool read_past_error = false;
  Seq<Chunk> seq = [&](const Yield<Chunk>& yield) {
    if (!yield({.Text = "partial "}, Status())) return;
    if (!yield({.Text = "text"}, Status())) return;
    // Collect must return false from yield on the failed status; if it asked for more, the flag
    // below would be set and the test would fail.
    if (!yield({}, Error::New("openai stream: reset"))) return;
    read_past_error = true;
    yield({.Text = "never"}, Status());
  };
  auto [r, status] = Collect(seq);
  EXPECT_THAT(status, StatusIs("openai stream: reset"));
  EXPECT_EQ(r.Text, "partial text");
  EXPECT_FALSE(read_past_error);
}

struct ThinkingCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::string text;
  std::vector<std::string> want;
};

class ThinkingMessagesTest : public ::testing::TestWithParam<ThinkingCase> {};

TEST_P(ThinkingMessagesTest, CutsAtDotsAndBlankLines) { EXPECT_EQ(ThinkingMessages(GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ThinkingMessagesTest,
    ::testing::Values(
        ThinkingCase{"three_sentences", "Let me look... It is a grid.\n\nThen count.",
                     {"Let me look...", "It is a grid.", "Then count."}},
        ThinkingCase{"dots_at_the_end_stay", "Thinking...", {"Thinking..."}},
        ThinkingCase{"dots_inside_a_word_do_not_cut", "a...b c", {"a...b c"}},
        ThinkingCase{"crlf_blank_lines", "one\r\n\r\ntwo", {"one", "two"}},
        ThinkingCase{"blank_line_with_blanks_and_tabs", "one\n \t\n\n\ntwo\nthree", {"one", "two\nthree"}},
        ThinkingCase{"only_blank_lines", "\n\n \n\n", {}},
        ThinkingCase{"empty", "", {}}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace ot::provider
