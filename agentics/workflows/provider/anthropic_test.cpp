#include "agentics/workflows/provider/anthropic.h"

#include <gtest/gtest.h>

#include "agentics/workflows/provider/fake_vendor_test.h"
#include "base/testing/status_matchers.h"

namespace ot::provider {
namespace {

using namespace std::chrono_literals;
using ot::testing::IsOk;
using ot::testing::StatusIs;
using testing::FakeVendor;
using testing::Frames;

constexpr std::string_view kKey = "sk-ant-test-key-0123456789";

struct BodyCase {
  std::string name;
  std::string model;
  Request request;
  std::string want;
};

class AnthropicBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(AnthropicBodyTest, MatchesTheGolden) {
  ot::Result<std::string> body = AnthropicRequestBody(GetParam().model, GetParam().request);
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnthropicBodyTest,
    ::testing::Values(
        BodyCase{"default_max_tokens_and_no_thinking_for_haiku", "claude-haiku-4-5",
                 {.Messages = {TextMessage("user", "Hi")}},
                 R"({"model":"claude-haiku-4-5","max_tokens":4096,"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"stream":true})"},
        BodyCase{"adaptive_thinking_effort_and_schema", "claude-opus-4-7",
                 {.MaxTokens = 8000, .Messages = {TextMessage("user", "Hi")}, .Schema = R"({"type":"object","b":1,"a":2})",
                  .Effort = "high"},
                 R"({"model":"claude-opus-4-7","max_tokens":8000,"thinking":{"type":"adaptive","display":"summarized"},"output_config":{"effort":"high","format":{"type":"json_schema","schema":{"type":"object","b":1,"a":2}}},"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"stream":true})"},
        BodyCase{"dated_variant_of_an_adaptive_model", "claude-opus-5-20270101", {},
                 R"({"model":"claude-opus-5-20270101","max_tokens":4096,"thinking":{"type":"adaptive","display":"summarized"},"messages":[],"stream":true})"},
        BodyCase{"cache_mark_only_on_the_cached_block_and_empty_tool_schema", "claude-haiku-4-5",
                 {.System = {{.Text = "one"}, {.Text = "two", .Cache = true}},
                  .Tools = {{.Name = "list"}, {.Name = "query", .Description = "Run SQL", .Schema = R"({"type":"object","properties":{"sql":{"type":"string"}}})"}}},
                 R"({"model":"claude-haiku-4-5","max_tokens":4096,"tools":[{"name":"list","description":"","input_schema":{"type":"object"}},{"name":"query","description":"Run SQL","input_schema":{"type":"object","properties":{"sql":{"type":"string"}}}}],"system":[{"type":"text","text":"one"},{"type":"text","text":"two","cache_control":{"type":"ephemeral"}}],"messages":[],"stream":true})"},
        BodyCase{"tool_turns_send_raw_input_and_is_error_false", "claude-haiku-4-5",
                 {.Messages = {AssistantTextToolUseMessage("Looking", {{.ID = "t1", .Name = "q", .Input = R"({"x": [1, 2]})", .Continuation = "ignored"},
                                                                       {.ID = "t2", .Name = "r"}}),
                               ToolResultMessage("t1", "rows", false), ToolResultMessage("t2", "boom", true)}},
                 R"({"model":"claude-haiku-4-5","max_tokens":4096,"messages":[{"role":"assistant","content":[{"type":"text","text":"Looking"},{"type":"tool_use","id":"t1","name":"q","input":{"x":[1,2]}},{"type":"tool_use","id":"t2","name":"r","input":{}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","is_error":false,"content":[{"type":"text","text":"rows"}]}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t2","is_error":true,"content":[{"type":"text","text":"boom"}]}]}],"stream":true})"}),
    [](const auto& p) { return p.param.name; });

TEST(AnthropicBodyFailureTest, BadSchemasFailTheBuildSchemaFirst) {
  Request both{.Schema = "[1]", .Tools = {{.Name = "q", .Schema = "{bad"}}};
  EXPECT_THAT(AnthropicRequestBody("m", both), StatusIs("provider: output schema: not a JSON object"));
  both.Schema.clear();
  EXPECT_THAT(AnthropicRequestBody("m", both), StatusIs("provider: tool q schema: not valid JSON"));
}

struct Vendor {
  FakeVendor fake{"x-api-key", std::string(kKey)};
  std::shared_ptr<StreamClient> http = std::make_shared<StreamClient>();
  std::shared_ptr<Model> Make(std::string model, std::chrono::nanoseconds idle = kStreamIdle) {
    return *NewAnthropic(http, {.Base = fake.Base(), .Idle = idle})(APIKey(VendorAnthropic, std::string(kKey)), model);
  }
};

TEST(AnthropicModelTest, CapsFollowTheModelName) {
  Vendor v;
  const Caps opus = v.Make("claude-opus-4-7")->Caps();
  EXPECT_TRUE(opus.AdaptiveThinking && opus.Effort);
  EXPECT_EQ(opus.MaxTools, 128);
  const Caps haiku = v.Make("claude-haiku-4-5")->Caps();
  EXPECT_FALSE(haiku.AdaptiveThinking || haiku.Effort);
  EXPECT_EQ(haiku.MaxTools, 128);
  EXPECT_EQ(v.Make("claude-haiku-4-5")->ID(), "claude-haiku-4-5");
}

TEST(AnthropicStreamTest, TextThinkingAndUsage) {
  Vendor v;
  v.fake.Stream(Frames("anthropic/text.sse"));
  auto [reply, status] = Collect(v.Make("claude-opus-4-7")->Stream(Context::Background(), {.Messages = {TextMessage("user", "Hi")}}));
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(reply.Text, "Hello, world");
  EXPECT_EQ(reply.Thinking, "Let me see... ");
  EXPECT_EQ(reply.Stop, "end");
  EXPECT_EQ(reply.Usage, (Usage{.Input = 25, .Output = 12, .CacheCreate = 7, .CacheRead = 3, .Calls = 1}));
  const auto requests = v.fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/messages");
  EXPECT_EQ(requests[0].headers.find("anthropic-version")->second, "2023-06-01");
  EXPECT_EQ(requests[0].headers.find("anthropic-dangerous-direct-browser-access")->second, "true");
}

TEST(AnthropicStreamTest, ToolCallsJoinTheirInputAndAStartAloneGivesEmptyObject) {
  Vendor v;
  v.fake.Stream(Frames("anthropic/tool.sse"));
  auto [reply, status] = Collect(v.Make("claude-haiku-4-5")->Stream(Context::Background(), {}));
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(reply.Text, "Querying.");
  EXPECT_EQ(reply.Stop, "tool_use");
  ASSERT_EQ(reply.Tools.size(), 2u);
  EXPECT_EQ(reply.Tools[0], (ToolCall{.ID = "toolu_01", .Name = "query", .Input = R"({"sql": "select 1"})"}));
  EXPECT_EQ(reply.Tools[1], (ToolCall{.ID = "toolu_02", .Name = "list", .Input = "{}"}));
  EXPECT_EQ(reply.Usage, (Usage{.Input = 40, .Output = 30, .Calls = 1}));
}

TEST(AnthropicStreamTest, StopReasons) {
  struct Case {
    std::string fixture;
    std::string stop, refusal, error;
  };
  for (const Case& c : std::vector<Case>{
           {"anthropic/refusal.sse", "refusal", "cyber", ""},
           {"anthropic/pause.sse", "pause_turn", "", ""},
           {"anthropic/unknown_stop.sse", "", "", R"(provider: unrecognised stop reason "went_fishing")"},
           {"anthropic/cut.sse", "end", "", "anthropic stream: ended before its terminal event"},
           {"anthropic/overloaded.sse", "", "", "anthropic stream: overloaded_error: Overloaded"},
       }) {
    Vendor v;
    v.fake.Stream(Frames(c.fixture));
    auto [reply, status] = Collect(v.Make("claude-opus-4-7")->Stream(Context::Background(), {}));
    EXPECT_EQ(reply.Stop, c.stop) << c.fixture;
    EXPECT_EQ(reply.Refusal, c.refusal) << c.fixture;
    if (c.error.empty()) {
      EXPECT_THAT(status, IsOk()) << c.fixture;
    } else {
      EXPECT_THAT(status, StatusIs(c.error)) << c.fixture;
    }
  }
}

TEST(AnthropicStreamTest, BuildErrorsSendNothing) {
  Vendor v;
  auto [reply, status] = Collect(v.Make("m")->Stream(Context::Background(), {.Schema = "nope"}));
  EXPECT_THAT(status, StatusIs("provider: output schema: not valid JSON"));
  EXPECT_TRUE(v.fake.Requests().empty());
}

TEST(AnthropicStreamTest, SilenceBeyondTheIdleLimitIsTheIdleError) {
  Vendor v;
  v.fake.Stream(Frames("anthropic/text.sse"), 300ms);
  auto [reply, status] = Collect(v.Make("claude-opus-4-7", 100ms)->Stream(Context::Background(), {}));
  EXPECT_THAT(status, StatusIs("anthropic stream: model claude-opus-4-7 sent nothing for 100ms: stream idle"));
  EXPECT_TRUE(Is(status.error(), ErrStreamIdle));
}

TEST(AnthropicStreamTest, FailuresNeverCarryTheKey) {
  struct Case {
    std::string name;
    std::function<void(FakeVendor&)> arrange;
    std::string key;  // the key the client holds
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"refused_key_quoted_back", [](FakeVendor&) {}, "sk-ant-wrong-key-987654321", "anthropic stream: status 401: invalid x-api-key \u2026"},
      {"server_error_body", [](FakeVendor& f) { f.Answer(500, R"({"type":"error","error":{"type":"api_error","message":"boom sk-ant-test-key-0123456789"}})"); },
       std::string(kKey), "anthropic stream: status 500: boom \u2026"},
      {"cut_stream", [](FakeVendor& f) { f.Stream(Frames("anthropic/cut.sse")); }, std::string(kKey), "anthropic stream: ended"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    Vendor v;
    c.arrange(v.fake);
    auto model = *NewAnthropic(v.http, {.Base = v.fake.Base()})(APIKey(VendorAnthropic, c.key), "claude-haiku-4-5");
    auto [reply, status] = Collect(model->Stream(Context::Background(), {}));
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_TRUE(status.error().message().starts_with(c.want_prefix)) << c.name << ": " << status.error().message();
    EXPECT_EQ(status.error().message().find(c.key), std::string::npos) << c.name;
  }
  // A refused connection.
  std::string gone;
  {
    FakeVendor closed("x-api-key", "k");
    gone = closed.Base();
  }
  auto model = *NewAnthropic(std::make_shared<StreamClient>(), {.Base = gone})(APIKey(VendorAnthropic, std::string(kKey)), "m");
  auto [reply, status] = Collect(model->Stream(Context::Background(), {}));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "anthropic stream: Couldn't connect to server");
}

TEST(AnthropicKeyCheckTest, VerdictsByStatus) {
  struct Case {
    int status;
    bool rejected;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {200, false, ""},
           {403, true, "provider: the vendor rejected the API key: anthropic answered 403"},
           {404, false, "status 404: model: nope"},
           {429, false, "status 429: slow down"},
           {500, false, "status 500"},
       }) {
    Vendor v;
    const std::string body = c.status == 404   ? R"({"type":"error","error":{"type":"not_found_error","message":"model: nope"}})"
                             : c.status == 429 ? "slow down"
                                               : "";
    v.fake.Answer(c.status, body);
    Status checked = CheckAnthropicKey(Context::Background(), *v.http, APIKey(VendorAnthropic, std::string(kKey)), "a/b?c", v.fake.Base());
    if (c.want.empty()) {
      EXPECT_THAT(checked, IsOk());
    } else {
      EXPECT_THAT(checked, StatusIs(c.want)) << c.status;
      EXPECT_EQ(Is(checked.error(), ErrInvalidKey), c.rejected) << c.status;
    }
    // The fake decodes the path: the name arrived whole, none of it read as a query.
    EXPECT_EQ(v.fake.Requests().at(0).path, "/v1/models/a/b?c");
    EXPECT_EQ(v.fake.Requests().at(0).query, "");
  }
  Vendor v;
  Status wrong = CheckAnthropicKey(Context::Background(), *v.http, APIKey(VendorAnthropic, "sk-ant-other-000000"), "m", v.fake.Base());
  EXPECT_THAT(wrong, StatusIs("provider: the vendor rejected the API key: anthropic answered 401"));
}

TEST(AnthropicModelTest, OneModelServesConcurrentStreams) {
  Vendor v;
  v.fake.Stream(Frames("anthropic/tool.sse"));
  auto model = v.Make("claude-haiku-4-5");
  std::vector<std::string> texts(16);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < texts.size(); ++i) {
      threads.emplace_back([&, i] {
        auto [reply, status] = Collect(model->Stream(Context::Background(), {}));
        texts[i] = status.ok() ? reply.Text : status.error().message();
      });
    }
  }
  for (const std::string& text : texts) EXPECT_EQ(text, "Querying.");
}

}  // namespace
}  // namespace ot::provider
