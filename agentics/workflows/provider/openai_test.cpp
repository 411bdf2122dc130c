/*
 * Checks the OpenAI adapter at both ends: the JSON it builds for a request and what it makes of a
 * vendor's answers. The body and schema suites call OpenAIRequestBody directly and compare text.
 * The stream and key tests go through Vendor, which joins a StreamClient to a FakeVendor; the
 * answer is loaded before the call and the recorded requests are read after it. The tool-call
 * stream test closes the loop by feeding its collected reply back into OpenAIRequestBody.
 */
#include "agentics/workflows/provider/openai.h"

#include <gtest/gtest.h>

#include "agentics/workflows/provider/fake_vendor_test.h"
#include "base/testing/status_matchers.h"

namespace ot::provider {
namespace {

using ot::testing::IsOk;
using ot::testing::StatusIs;
using testing::FakeVendor;
using testing::Frames;

// The fake is built to expect this key. The status 500 answer at the end of the file repeats it as
// literal text and expects its last four characters, so change them together.
constexpr std::string_view kKey = "sk-proj-test-key-0123456789";

// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct BodyCase {
  std::string name;
  std::string model;
  Request request;
  std::string want;
};

class OpenAIBodyTest : public ::testing::TestWithParam<BodyCase> {};

// Compares the whole string, so a change in field order or spacing fails as surely as a changed
// value.
TEST_P(OpenAIBodyTest, MatchesTheGolden) {
  ot::Result<std::string> body = OpenAIRequestBody(GetParam().model, GetParam().request);
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, GetParam().want);
}

// Two items in one continuation, to show that a single call can bring back several and that their
// order holds.
const std::string kReasoned = EncodeContinuation({.OpenAIReasoning = {{"rs_1", "enc-1"}, {"rs_2", "enc-2"}}});

// What the goldens pin: an unset MaxTokens is sent as 4096, system blocks are joined by a blank
// line, and encrypted reasoning is asked for only when a reasoning model also has tools. Tool
// results move ahead of the user text around them, so "one", c1, c2, "two" goes out as c1, c2,
// then one message with both texts; a failed result gains the prefix "Error: ". A call with no
// input sends "{}", and a continuation that cannot be decoded adds no reasoning instead of failing
// the request.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenAIBodyTest,
    ::testing::Values(
        BodyCase{"reasoning_model_with_tools_and_effort", "gpt-6.1-terra",
                 {.System = {{.Text = "A", .Cache = true}, {.Text = "B"}},
                  .Tools = {{.Name = "q", .Description = "Query", .Schema = R"({"type":"object"})"}, {.Name = "list"}},
                  .Effort = "high"},
                 R"({"model":"gpt-6.1-terra","store":false,"max_output_tokens":4096,"include":["reasoning.encrypted_content"],"reasoning":{"summary":"auto","effort":"high"},"instructions":"A\n\nB","input":[],"tools":[{"type":"function","name":"q","parameters":{"type":"object"},"strict":false,"description":"Query"},{"type":"function","name":"list","strict":false}],"stream":true})"},
        BodyCase{"reasoning_model_without_tools_asks_no_include", "gpt-6.1-terra", {.MaxTokens = 100},
                 R"({"model":"gpt-6.1-terra","store":false,"max_output_tokens":100,"reasoning":{"summary":"auto"},"input":[],"stream":true})"},
        BodyCase{"chat_model_gets_no_reasoning", "gpt-5-chat-latest", {.Tools = {{.Name = "t"}}},
                 R"({"model":"gpt-5-chat-latest","store":false,"max_output_tokens":4096,"input":[],"tools":[{"type":"function","name":"t","strict":false}],"stream":true})"},
        BodyCase{"tool_result_before_the_user_message", "gpt-4o",
                 {.Messages = {{.Role = "user", .Content = {TextBlock{"one"}, ToolResultBlock{"c1", "rows", false}, ToolResultBlock{"c2", "bad", true}, TextBlock{"two"}}}}},
                 R"({"model":"gpt-4o","store":false,"max_output_tokens":4096,"input":[{"type":"function_call_output","call_id":"c1","output":"rows"},{"type":"function_call_output","call_id":"c2","output":"Error: bad"},{"role":"user","type":"message","content":[{"type":"input_text","text":"one"},{"type":"input_text","text":"two"}]}],"stream":true})"},
        BodyCase{"assistant_turn_with_reasoning_before_its_call", "gpt-6.1-terra",
                 {.Messages = {AssistantTextToolUseMessage("Let me check", {{.ID = "call_a", .Name = "q", .Input = R"({"x":1})", .Continuation = kReasoned},
                                                                            {.ID = "call_b", .Name = "r", .Continuation = "not a record"}})}},
                 R"({"model":"gpt-6.1-terra","store":false,"max_output_tokens":4096,"reasoning":{"summary":"auto"},"input":[{"role":"assistant","type":"message","content":"Let me check"},{"type":"reasoning","id":"rs_1","encrypted_content":"enc-1","summary":[]},{"type":"reasoning","id":"rs_2","encrypted_content":"enc-2","summary":[]},{"type":"function_call","call_id":"call_a","name":"q","arguments":"{\"x\":1}"},{"type":"function_call","call_id":"call_b","name":"r","arguments":"{}"}],"stream":true})"}),
    [](const auto& p) { return p.param.name; });

// Messages that cannot be expressed fail the build instead of being dropped. The index in the
// error counts from zero: the "system" message is the second one and is reported as message 1.
TEST(OpenAIBodyFailureTest, ImpossibleMessagesFail) {
  struct Case {
    Request request;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{.Messages = {TextMessage("user", "a"), TextMessage("system", "b")}}, R"(provider: message 1 has role "system", want user or assistant)"},
           {{.Messages = {{.Role = "user", .Content = {ToolUseBlock{.ID = "x"}}}}}, "provider: a user message cannot carry a provider.ToolUseBlock"},
           {{.Tools = {{.Name = "q", .Schema = "[]"}}}, "provider: tool q schema: not a JSON object"},
       }) {
    EXPECT_THAT(OpenAIRequestBody("gpt-4o", c.request), StatusIs(c.want));
  }
  Request assistant_result{.Messages = {{.Role = "assistant", .Content = {ToolResultBlock{"x", "y", false}}}}};
  EXPECT_THAT(OpenAIRequestBody("gpt-4o", assistant_result),
              StatusIs("provider: an assistant message cannot carry a provider.ToolResultBlock"));
}

struct SchemaCase {
  std::string name;
  std::string schema;
  std::string want;  // empty: accepted
};

class StrictSchemaTest : public ::testing::TestWithParam<SchemaCase> {};

// An accepted schema must appear in the body character for character. The "accepted" case lists b
// before a in its properties but a before b in required, so sorting or re-encoding would show. For
// a rejected schema, want holds just the part after the common prefix.
TEST_P(StrictSchemaTest, ChecksWithoutRewriting) {
  ot::Result<std::string> body = OpenAIRequestBody("gpt-4o", {.Schema = GetParam().schema});
  if (GetParam().want.empty()) {
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_NE(body->find(R"("text":{"format":{"type":"json_schema","name":"response","strict":true,"schema":)" +
                         GetParam().schema + "}}"),
              std::string::npos)
        << *body;
  } else {
    EXPECT_THAT(body, StatusIs("provider: output schema: " + GetParam().want));
  }
}

// Wraps a string schema in the given number of arrays and hangs it under property d of a valid
// strict object. Deep(1) makes d an array of strings; the nesting is then the sole reason for
// rejection.
std::string Deep(int levels) {
  std::string schema = R"({"type":"string"})";
  for (int i = 0; i < levels; ++i) schema = R"({"type":"array","items":)" + schema + "}";
  return R"({"type":"object","properties":{"d":)" + schema + R"(},"required":["d"],"additionalProperties":false})";
}

// Several cases hold two faults to fix which is reported first: oneOf wins over the absent
// additionalProperties, and $defs is walked before properties, so d is named and not p. With
// required absent, "m" is named although "z" is written first. Pointers use JSON Pointer escapes,
// "/" as ~1 and "~" as ~0, which turns a/b~c into a~1b~0c.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictSchemaTest,
    ::testing::Values(
        SchemaCase{"accepted", R"({"type":"object","properties":{"b":{"type":"string"},"a":{"type":"integer"}},"required":["a","b"],"additionalProperties":false})", ""},
        SchemaCase{"no_additional_properties", R"({"type":"object","properties":{"a":{}},"required":["a"]})", "#: openai's strict mode needs additionalProperties false"},
        SchemaCase{"required_lists_only_b", R"({"type":"object","properties":{"a":{},"b":{}},"required":["b"],"additionalProperties":false})", R"(#: openai's strict mode needs every property required; "a" is not)"},
        SchemaCase{"required_absent_names_the_smallest", R"({"type":"object","properties":{"z":{},"m":{}},"additionalProperties":false})", R"(#: openai's strict mode needs every property required; "m" is not)"},
        SchemaCase{"nested_object", R"({"type":"object","properties":{"x":{"type":"object"}},"required":["x"],"additionalProperties":false})", "#/properties/x: openai's strict mode needs additionalProperties false"},
        SchemaCase{"escaped_pointer", R"({"type":"object","properties":{"a/b~c":{"type":"object"}},"required":["a/b~c"],"additionalProperties":false})", "#/properties/a~1b~0c: openai's strict mode needs additionalProperties false"},
        SchemaCase{"any_of_second", R"({"type":"object","properties":{},"additionalProperties":false,"anyOf":[{"type":"string"},{"type":"object"}]})", "#/anyOf/1: openai's strict mode needs additionalProperties false"},
        SchemaCase{"one_of_even_empty", R"({"type":"object","oneOf":[]})", R"(#: openai's strict mode does not support "oneOf")"},
        SchemaCase{"root_type_list", R"({"type":["object","null"]})", "openai's strict mode needs an object at the root"},
        SchemaCase{"enum_only_is_no_object", R"({"type":"object","properties":{"e":{"enum":["a"]}},"required":["e"],"additionalProperties":false})", ""},
        SchemaCase{"defs_before_properties", R"({"type":"object","properties":{"p":{"type":"object"}},"required":["p"],"additionalProperties":false,"$defs":{"d":{"type":"object"}}})", "#/$defs/d: openai's strict mode needs additionalProperties false"},
        SchemaCase{"too_deep", Deep(70), "#/properties/d/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items/items: schema nested more than 64 deep"},
        SchemaCase{"not_json", "{", "not valid JSON"}),
    [](const auto& p) { return p.param.name; });

// Make passes the fake's address as Base, so requests stay local. It dereferences the builder's
// result directly and therefore expects a key and model that the builder accepts.
struct Vendor {
  FakeVendor fake{"authorization", std::string(kKey)};
  std::shared_ptr<StreamClient> http = std::make_shared<StreamClient>();
  std::shared_ptr<Model> Make(std::string model) {
    return *NewOpenAI(http, {.Base = fake.Base()})(APIKey(VendorOpenAI, std::string(kKey)), model);
  }
};

TEST(OpenAIStreamTest, ReasoningTravelsWithTheCallItPreceded) {
  Vendor v;
  v.fake.Stream(Frames("openai/tool.sse"));
  auto [reply, status] = Collect(v.Make("gpt-6.1-terra")->Stream(Context::Background(), {}));
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(reply.Thinking, "Plan the query.\n\nThen run it.");
  EXPECT_EQ(reply.Stop, "tool_use");
  EXPECT_EQ(reply.Usage, (Usage{.Input = 400, .Output = 50, .CacheRead = 600, .Calls = 1}));
  // An ASSERT, because the lines below index both tools.
  ASSERT_EQ(reply.Tools.size(), 2u);
  EXPECT_EQ(reply.Tools[0].Input, R"({"sql":"select 1"})") << "deltas are not repeated by the done event";
  EXPECT_EQ(reply.Tools[1].Input, R"({"all":true})") << "arguments only in the done event still arrive";
  // Both reasoning items belong to the first call alone. The body builder writes a call's items in
  // front of that call, so a copy on the second call would put them into the next request again.
  EXPECT_EQ(DecodeContinuation(reply.Tools[0].Continuation).OpenAIReasoning,
            (std::vector<ReasoningItem>{{"rs_1", "enc-1"}, {"rs_2", "enc-2"}}));
  EXPECT_TRUE(reply.Tools[1].Continuation.empty());
  EXPECT_EQ(v.fake.Requests().at(0).path, "/v1/responses");

  // The next turn sends both reasoning items back before the call.
  ot::Result<std::string> next = OpenAIRequestBody(
      "gpt-6.1-terra", {.Messages = {AssistantTextToolUseMessage(reply.Text, reply.Tools), ToolResultMessage("call_a", "1", false)}});
  ASSERT_TRUE(next.ok());
  // A missing rs_1 or rs_2 gives npos, the largest size_t, so the ordering check below fails for
  // absence as well as for wrong order.
  const size_t rs1 = next->find(R"("id":"rs_1")"), rs2 = next->find(R"("id":"rs_2")"), call = next->find(R"("call_id":"call_a")");
  EXPECT_TRUE(rs1 < rs2 && rs2 < call) << *next;
}

// Hitting the token limit or a refusal is a normal end with an ok status; a filtered answer counts
// as a refusal with "content_filter" as its text. Failures leave Stop empty but keep the text
// already received, as the cut stream shows with "part". An unknown event is an error and is not
// skipped.
TEST(OpenAIStreamTest, StopsAndFailures) {
  struct Case {
    std::string fixture;
    std::string text, stop, refusal, error;
  };
  for (const Case& c : std::vector<Case>{
           {"openai/text.sse", "Hello, world", "end", "", ""},
           {"openai/max_tokens.sse", "Hel", "max_tokens", "", ""},
           {"openai/content_filter.sse", "", "refusal", "content_filter", ""},
           {"openai/refusal.sse", "", "refusal", "I can't help.", ""},
           {"openai/unknown_event.sse", "", "", "", R"(provider: unrecognised openai stream event "response.brand_new")"},
           {"openai/failed.sse", "", "", "", "openai response failed: server_error: try later"},
           {"openai/cut.sse", "part", "", "", "openai stream: ended before its terminal event"},
       }) {
    // A new fake for each case keeps streams and recorded requests from carrying over.
    Vendor v;
    v.fake.Stream(Frames(c.fixture));
    auto [reply, status] = Collect(v.Make("gpt-4o")->Stream(Context::Background(), {}));
    EXPECT_EQ(reply.Text, c.text) << c.fixture;
    EXPECT_EQ(reply.Stop, c.stop) << c.fixture;
    EXPECT_EQ(reply.Refusal, c.refusal) << c.fixture;
    if (c.error.empty()) {
      EXPECT_THAT(status, IsOk()) << c.fixture;
    } else {
      EXPECT_THAT(status, StatusIs(c.error)) << c.fixture;
    }
  }
}

TEST(OpenAIKeyCheckTest, VerdictsByStatusAndNoKeyInFailures) {
  Vendor v;
  v.fake.Answer(200, R"({"object":"response.input_tokens","input_tokens":1})");
  EXPECT_THAT(CheckOpenAIKey(Context::Background(), *v.http, APIKey(VendorOpenAI, std::string(kKey)), "gpt-4o", v.fake.Base()), IsOk());
  EXPECT_EQ(v.fake.Requests().at(0).path, "/v1/responses/input_tokens");
  EXPECT_EQ(v.fake.Requests().at(0).body, R"({"model":"gpt-4o","input":"ping"})");

  const std::string wrong = "sk-proj-wrong-key-555555";
  // No new answer is loaded for this call: the 401 comes from the fake itself, which expects kKey.
  Status refused = CheckOpenAIKey(Context::Background(), *v.http, APIKey(VendorOpenAI, wrong), "gpt-4o", v.fake.Base());
  EXPECT_THAT(refused, StatusIs("provider: the vendor rejected the API key: openai answered 401"));

  v.fake.Answer(500, R"({"error":{"message":"internal trouble with sk-proj-test-key-0123456789"}})");
  Status broken = CheckOpenAIKey(Context::Background(), *v.http, APIKey(VendorOpenAI, std::string(kKey)), "gpt-4o", v.fake.Base());
  EXPECT_THAT(broken, StatusIs("status 500: internal trouble with \u20266789"));
  // A server failure says nothing about the key, so callers must not see it as a rejected one.
  EXPECT_FALSE(Is(broken.error(), ErrInvalidKey));
}

}  // namespace
}  // namespace ot::provider
