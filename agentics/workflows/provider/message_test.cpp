#include "agentics/workflows/provider/message.h"

#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "base/text/base64.h"

namespace ot::provider {
namespace {

using ot::testing::IsOk;
using ot::testing::StatusIs;

std::string Written(const Message& message) {
  ot::Result<std::string> text = message.MarshalJSON();
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

struct Golden {
  std::string name;
  Message message;
  std::string json;
};

class MessageGoldenTest : public ::testing::TestWithParam<Golden> {};

TEST_P(MessageGoldenTest, WritesItsFormAndReadsItBack) {
  const Golden& golden = GetParam();
  EXPECT_EQ(Written(golden.message), golden.json);
  Message back;
  ASSERT_THAT(back.UnmarshalJSON(golden.json), IsOk());
  EXPECT_EQ(back, golden.message);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, MessageGoldenTest,
    ::testing::Values(
        Golden{"text", TextMessage("user", "Hi"), R"({"role":"user","content":[{"type":"text","text":"Hi"}]})"},
        Golden{"tool_use_without_input",
               {.Role = "assistant", .Content = {ToolUseBlock{.ID = "c1", .Name = "query"}}},
               R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"query"}]})"},
        Golden{"tool_use_with_input_and_continuation",
               {.Role = "assistant",
                .Content = {ToolUseBlock{.ID = "c1", .Name = "q", .Input = R"({"a":1})", .Continuation = "\x01\x02"}}},
               R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"q","input":{"a":1},"continuation":"AQI="}]})"},
        Golden{"tool_result_not_error", ToolResultMessage("c1", "done", false),
               R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"done"}]})"},
        Golden{"tool_result_error", ToolResultMessage("c1", "boom", true),
               R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"boom","is_error":true}]})"},
        Golden{"nul_in_tool_output", ToolResultMessage("c1", std::string("a\0b", 3), false),
               R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"a\u0000b"}]})"}),
    [](const auto& p) { return p.param.name; });

TEST(MessageJSONTest, InvalidUTF8InToolOutputIsWrittenAsReplacementCharacter) {
  const std::string written = Written(ToolResultMessage("c1", "x\xff", false));
  EXPECT_NE(written.find("x\\ufffd"), std::string::npos) << written;
  Message back;
  ASSERT_THAT(back.UnmarshalJSON(written), IsOk());
  EXPECT_EQ(std::get<ToolResultBlock>(back.Content[0]).Content, "x\uFFFD");
  // What was read back is valid text, and from there a round trip keeps the bytes.
  Message again;
  ASSERT_THAT(again.UnmarshalJSON(Written(back)), IsOk());
  EXPECT_EQ(Written(again), Written(back));
}

TEST(MessageJSONTest, UnknownBlockTypeFailsTheWholeMessageAndLeavesItAsItWas) {
  Message message = TextMessage("user", "kept");
  const Message before = message;
  EXPECT_THAT(message.UnmarshalJSON(R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"image"}]})"),
              StatusIs(R"(provider: unknown content block type "image")"));
  EXPECT_EQ(message, before);
}

TEST(MessageJSONTest, SyntaxErrorsAndNonJSONInputFail) {
  Message message;
  EXPECT_FALSE(message.UnmarshalJSON(R"({"role":"user","content":[)").ok());
  const Message bad_input{.Role = "assistant", .Content = {ToolUseBlock{.ID = "c", .Input = "{not json"}}};
  EXPECT_FALSE(bad_input.MarshalJSON().ok());
}

TEST(MessageBuildersTest, AssistantMessageHoldsTextOnlyWhenThereIsSome) {
  const std::vector<ToolCall> calls = {{.ID = "a", .Name = "x", .Input = "{}"}, {.ID = "b", .Name = "y"}};
  Message bare = AssistantTextToolUseMessage("", calls);
  ASSERT_EQ(bare.Content.size(), 2u);
  EXPECT_EQ(std::get<ToolUseBlock>(bare.Content[0]).ID, "a");
  EXPECT_EQ(std::get<ToolUseBlock>(bare.Content[1]).Name, "y");
  Message with_text = AssistantTextToolUseMessage("thinking aloud", calls);
  ASSERT_EQ(with_text.Content.size(), 3u);
  EXPECT_EQ(std::get<TextBlock>(with_text.Content[0]).Text, "thinking aloud");
}

TEST(UsageTest, TotalCountsInputAndOutputOnlyAndSubUndoesAdd) {
  const Usage u{.Input = 10, .Output = 5, .CacheCreate = 7, .CacheRead = 3, .Calls = 1};
  EXPECT_EQ(u.Total(), 15);
  const Usage v{.Input = 1, .Output = 2, .CacheCreate = 3, .CacheRead = 4, .Calls = 5};
  EXPECT_EQ(u.Add(v), (Usage{11, 7, 10, 7, 6}));
  EXPECT_EQ(u.Add(v).Sub(v), u);
}

TEST(CapsTest, OnlyTheToolCountIsCompared) {
  const Caps model{.AdaptiveThinking = false, .Effort = false, .MaxTools = 128};
  EXPECT_THAT(model.Check({.MaxTools = 128}), IsOk());
  EXPECT_THAT(model.Check({.AdaptiveThinking = true, .Effort = true, .MaxTools = 0}), IsOk());
  Status failed = model.Check({.MaxTools = 129});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "provider: model does not support max_tools (129 tools offered, at most 128 accepted)");
  const CapError* cap = As<CapError>(failed.error());
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->Need, "max_tools");
  EXPECT_EQ((CapError{.Need = "effort"}).Error(), "provider: model does not support effort");
}

TEST(ContinuationTest, EmptyRecordEncodesToNothing) {
  EXPECT_EQ(EncodeContinuation({}), "");
  Message message = AssistantTextToolUseMessage("", {{.ID = "c", .Name = "n", .Continuation = EncodeContinuation({})}});
  EXPECT_EQ(Written(message).find("continuation"), std::string::npos);
}

TEST(ContinuationTest, RoundTripsThroughTheMessageAsBase64OfItsJSON) {
  const Continuation record{.OpenAIReasoning = {{.ID = "rs_1", .EncryptedContent = "gAAA"}},
                            .GeminiSignature = std::string("\x00\xfe", 2)};
  const std::string bytes = EncodeContinuation(record);
  EXPECT_EQ(bytes, R"({"openai_reasoning":[{"id":"rs_1","encrypted_content":"gAAA"}],"gemini_signature":"AP4="})");
  const std::string written =
      Written(AssistantTextToolUseMessage("", {{.ID = "c", .Name = "n", .Continuation = bytes}}));
  EXPECT_NE(written.find("\"continuation\":\"" + text::Base64Encode(bytes) + "\""), std::string::npos);
  Message back;
  ASSERT_THAT(back.UnmarshalJSON(written), IsOk());
  EXPECT_EQ(DecodeContinuation(std::get<ToolUseBlock>(back.Content[0]).Continuation), record);
}

TEST(ContinuationTest, AnythingThatIsNotTheRecordDecodesEmpty) {
  for (std::string_view bytes : {std::string_view(""), std::string_view("not json"), std::string_view("[1,2]"),
                                 std::string_view("5"), std::string_view(R"({"gemini_signature":"not base64!"})"),
                                 std::string_view(R"({"openai_reasoning":"x"})")}) {
    EXPECT_EQ(DecodeContinuation(bytes), Continuation{}) << bytes;
  }
  const std::string huge = R"({"gemini_signature":")" + std::string(kMaxContinuationBytes, 'A') + "\"}";
  EXPECT_EQ(DecodeContinuation(huge), Continuation{});
}

}  // namespace
}  // namespace ot::provider
