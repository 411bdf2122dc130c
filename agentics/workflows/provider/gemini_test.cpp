/*
 * Tests the Gemini adapter from both ends: the request bodies it builds and the replies it reads.
 * The body and schema tests call GeminiRequestBody directly and compare text, with no server
 * involved. The stream and key-check tests each build a Vendor, queue a canned answer on its fake
 * server, run the real client against that address and then look at the chunks, the collected
 * reply or the recorded requests. The answer has to be queued before the call that consumes it.
 */
#include "agentics/workflows/provider/gemini.h"

#include <gtest/gtest.h>

#include "agentics/workflows/provider/fake_vendor_test.h"
#include "base/testing/status_matchers.h"
#include "base/text/base64.h"

namespace ot::provider {
namespace {

using ot::testing::IsOk;
using ot::testing::StatusIs;
using testing::FakeVendor;
using testing::Frames;

constexpr std::string_view kKey = "AIza-test-key-0123456789";
// What the adapter sends as thoughtSignature for the first call of a model turn when no signature
// was kept for it.
const std::string kSkip = text::Base64Encode("skip_thought_signature_validator");

// The name becomes part of the test's name, so it must be unique in the suite and hold only
// letters, digits and underscores.
struct BodyCase {
  std::string name;
  Request request;
  std::string want;
};

class GeminiBodyTest : public ::testing::TestWithParam<BodyCase> {};

// Compares the whole text, so the order of members, the defaults and what is left out are all
// pinned; a harmless reordering fails here too.
TEST_P(GeminiBodyTest, MatchesTheGolden) {
  ot::Result<std::string> body = GeminiRequestBody(GetParam().request);
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, GetParam().want);
}

// Limits and defaults shown by these cases: 2000000000 tokens are cut to 1073741824, which is 2 to
// the power of 30, and an unset limit goes out as 4096. The extra instruction appears only when
// tools and a schema come together. In the merging case two assistant messages become one "model"
// turn, two tool results become one "user" turn, and the empty assistant message at the end leaves
// no turn. A result goes under "output", a failed one under "error".
INSTANTIATE_TEST_SUITE_P(
    Cases, GeminiBodyTest,
    ::testing::Values(
        BodyCase{"capped_tokens_and_high_for_xhigh", {.MaxTokens = 2000000000, .Effort = "xhigh"},
                 R"({"contents":[],"generationConfig":{"maxOutputTokens":1073741824,"thinkingConfig":{"includeThoughts":true,"thinkingLevel":"HIGH"}}})"},
        BodyCase{"efforts_low_medium_and_none", {.Effort = "low"},
                 R"({"contents":[],"generationConfig":{"maxOutputTokens":4096,"thinkingConfig":{"includeThoughts":true,"thinkingLevel":"LOW"}}})"},
        BodyCase{"medium", {.Effort = "medium"},
                 R"({"contents":[],"generationConfig":{"maxOutputTokens":4096,"thinkingConfig":{"includeThoughts":true,"thinkingLevel":"MEDIUM"}}})"},
        BodyCase{"no_effort", {},
                 R"({"contents":[],"generationConfig":{"maxOutputTokens":4096,"thinkingConfig":{"includeThoughts":true}}})"},
        BodyCase{"schema_and_tools_add_the_instruction",
                 {.System = {{.Text = "Be brief."}}, .Schema = R"({"type":"object","$schema":"x","const":"y"})",
                  .Tools = {{.Name = "q", .Description = "Query"}}},
                 R"({"contents":[],"systemInstruction":{"role":"user","parts":[{"text":"Be brief."},{"text":"Call the provided functions whenever they are needed, before answering. The JSON response format applies only to your final answer, given once no further function call is needed."}]},"tools":[{"functionDeclarations":[{"name":"q","description":"Query"}]}],"generationConfig":{"maxOutputTokens":4096,"responseMimeType":"application/json","responseJsonSchema":{"enum":["y"],"type":"object"},"thinkingConfig":{"includeThoughts":true}}})"},
        BodyCase{"schema_alone_adds_nothing", {.System = {{.Text = "S"}}, .Schema = R"({"type":"string"})"},
                 R"({"contents":[],"systemInstruction":{"role":"user","parts":[{"text":"S"}]},"generationConfig":{"maxOutputTokens":4096,"responseMimeType":"application/json","responseJsonSchema":{"type":"string"},"thinkingConfig":{"includeThoughts":true}}})"},
        BodyCase{"assistant_turns_merge_and_only_the_first_call_is_signed",
                 {.Messages = {TextMessage("user", "Hi"), TextMessage("assistant", "One"),
                               AssistantTextToolUseMessage("", {{.ID = "a", .Name = "q", .Input = R"({"x":1})"}, {.ID = "b", .Name = "r"}}),
                               ToolResultMessage("a", "rows", false), ToolResultMessage("b", "bad", true), {.Role = "assistant"}}},
                 R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]},{"role":"model","parts":[{"text":"One"},{"functionCall":{"id":"a","name":"q","args":{"x":1}},"thoughtSignature":")" + kSkip + R"("},{"functionCall":{"id":"b","name":"r","args":{}}}]},{"role":"user","parts":[{"functionResponse":{"id":"a","name":"q","response":{"output":"rows"}}},{"functionResponse":{"id":"b","name":"r","response":{"error":"bad"}}}]}],"generationConfig":{"maxOutputTokens":4096,"thinkingConfig":{"includeThoughts":true}}})"},
        BodyCase{"a_kept_signature_is_sent_back",
                 {.Messages = {AssistantTextToolUseMessage("", {{.ID = "a", .Name = "q", .Continuation = EncodeContinuation({.GeminiSignature = "sig-1"})}})}},
                 R"({"contents":[{"role":"model","parts":[{"functionCall":{"id":"a","name":"q","args":{}},"thoughtSignature":"c2lnLTE="}]}],"generationConfig":{"maxOutputTokens":4096,"thinkingConfig":{"includeThoughts":true}}})"}),
    [](const auto& p) { return p.param.name; });

// Message numbers in these failures count from 0. A tool result needs an earlier call with its ID
// because functionResponse carries the tool's name, which the result block does not hold.
TEST(GeminiBodyFailureTest, BuildErrorsNameTheMessage) {
  EXPECT_THAT(GeminiRequestBody({.Messages = {TextMessage("user", "a"), ToolResultMessage("x", "y", false)}}),
              StatusIs("provider: message 1: tool result x answers no earlier tool call"));
  EXPECT_THAT(GeminiRequestBody({.Messages = {TextMessage("system", "a")}}),
              StatusIs(R"(provider: message 0 has unknown role "system")"));
  // The input is valid JSON but an array; arguments have to be an object.
  EXPECT_THAT(GeminiRequestBody({.Messages = {AssistantTextToolUseMessage("", {{.ID = "c", .Name = "n", .Input = "[1]"}})}}),
              StatusIs("provider: message 0: tool call c arguments are not a JSON object: not a JSON object"));
  // Tool schemas go through the same conversion as the output schema, and the failure puts the
  // tool's name before the path.
  EXPECT_THAT(GeminiRequestBody({.Tools = {{.Name = "q", .Schema = R"({"pattern":"x"})"}}}),
              StatusIs(R"(provider: tool q schema: #/pattern: the JSON Schema keyword "pattern" is not supported by gemini)"));
}

struct SchemaCase {
  std::string name;
  std::string schema;
  std::string want;  // the converted schema, or the failure after "provider: output schema: "
  bool fails = false;
};

class GeminiSchemaTest : public ::testing::TestWithParam<SchemaCase> {};

// Reaches the schema conversion through the public body builder, so the prefix added to its
// failures is tested along with it.
TEST_P(GeminiSchemaTest, Converts) {
  ot::Result<std::string> body = GeminiRequestBody({.Schema = GetParam().schema});
  if (GetParam().fails) {
    EXPECT_THAT(body, StatusIs("provider: output schema: " + GetParam().want));
    return;
  }
  ASSERT_TRUE(body.ok()) << body.error().message();
  // The search text runs on into the next member, so want has to be the complete converted schema;
  // without that tail, text that merely starts with want would match as well.
  EXPECT_NE(body->find(R"("responseJsonSchema":)" + GetParam().want + ",\"thinkingConfig\""), std::string::npos) << *body;
}

// Failing cases give the exact path. In "any_of_before_pattern" both members are wrong and the one
// that sorts first is reported. In "escaped_property_unescaped_member" the slash in the property
// name is written as "~1", while the keyword after it is appended as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeminiSchemaTest,
    ::testing::Values(
        SchemaCase{"annotations_dropped_members_sorted", R"({"type":"object","$schema":"s","description":"d","default":1})", R"({"description":"d","type":"object"})"},
        SchemaCase{"const_to_enum", R"({"const":"x"})", R"({"enum":["x"]})"},
        SchemaCase{"const_true", R"({"const":true})", "#/const: gemini supports const only as a string or number", true},
        SchemaCase{"const_with_enum", R"({"enum":["a"],"const":"a"})", "#/const: const alongside enum is not supported by gemini", true},
        SchemaCase{"enum_null", R"({"enum":["a",null]})", "#/enum: gemini supports only string and number enum values", true},
        SchemaCase{"escaped_property_unescaped_member", R"({"properties":{"a/b":{"oneOf":[]}}})", R"(#/properties/a~1b/oneOf: the JSON Schema keyword "oneOf" is not supported by gemini)", true},
        SchemaCase{"additional_false_and_schema", R"({"properties":{"m":{"additionalProperties":{"const":1}}},"additionalProperties":false})", R"({"additionalProperties":false,"properties":{"m":{"additionalProperties":{"enum":[1]}}}})"},
        SchemaCase{"additional_number", R"({"additionalProperties":3})", "#/additionalProperties: want a schema object", true},
        SchemaCase{"items_list", R"({"items":[{}]})", "#/items: want a schema object", true},
        SchemaCase{"prefix_items_object", R"({"prefixItems":{}})", "#/prefixItems: want an array of schemas", true},
        SchemaCase{"nested_pattern", R"({"properties":{"steps":{"items":{"oneOf":[]}}}})", R"(#/properties/steps/items/oneOf: the JSON Schema keyword "oneOf" is not supported by gemini)", true},
        SchemaCase{"any_of_before_pattern", R"({"pattern":"x","anyOf":{}})", "#/anyOf: want an array of schemas", true},
        SchemaCase{"too_deep", [] {
                     std::string s = R"({"type":"string"})";
                     // Seventy wrappers put the innermost schema at depth 70, well past the limit
                     // of 64.
                     for (int i = 0; i < 70; ++i) s = R"({"items":)" + s + "}";
                     return s;
                   }(),
                   "#" + [] {
                     std::string p;
                     // The walk stops at the first schema beyond the limit, at depth 65, so the
                     // path holds 65 steps and not 70.
                     for (int i = 0; i < 65; ++i) p += "/items";
                     return p;
                   }() + ": schema nested more than 64 deep",
                   true}),
    [](const auto& p) { return p.param.name; });

// One fake server with a client and a model pointed at it. Each test makes its own, so queued
// answers and recorded requests do not leak from one test to another. The Vendor must stay alive
// while a stream from Make is read, since the fake server goes with it.
struct Vendor {
  FakeVendor fake{"x-goog-api-key", std::string(kKey)};
  std::shared_ptr<StreamClient> http = std::make_shared<StreamClient>();
  std::shared_ptr<Model> Make() { return *NewGemini(http, {.Base = fake.Base()})(APIKey(VendorGemini, std::string(kKey)), "gemini-3.5-flash"); }
};

// Reads the raw chunks rather than the result of Collect, because joining them would hide the
// block numbers and the separate usage reports.
TEST(GeminiStreamTest, BlocksFollowPartKindsAndUsageArrivesAsIncrements) {
  Vendor v;
  v.fake.Stream(Frames("gemini/text.sse"));
  std::vector<Chunk> chunks;
  Status failed;
  v.Make()->Stream(Context::Background(), {})([&](const Chunk& c, const Status& s) {
    // A failure reaches the callback as the status beside a chunk, so it is kept here and checked
    // after the stream has ended.
    if (!s.ok()) failed = s;
    chunks.push_back(c);
    return true;
  });
  ASSERT_THAT(failed, IsOk());
  std::vector<std::pair<int64_t, std::string>> pieces;
  std::vector<Usage> usages;
  for (const Chunk& c : chunks) {
    if (!c.Text.empty()) pieces.emplace_back(c.BlockID, "text:" + c.Text);
    if (!c.Thinking.empty()) pieces.emplace_back(c.BlockID, "thinking:" + c.Thinking);
    if (c.Usage) usages.push_back(*c.Usage);
  }
  // The second run of text gets block 2 instead of rejoining block 0. Blocks are ordered by
  // number, so this keeps the thinking between the two pieces of text.
  EXPECT_EQ(pieces, (std::vector<std::pair<int64_t, std::string>>{{0, "text:Hello"}, {1, "thinking:Let me think"}, {2, "text:, world"}}));
  // Each report holds only what is new since the one before: outputs of 10 and 15 add up to 25.
  // Input and the call itself are counted once, in the first report, so a caller can simply add
  // the reports.
  EXPECT_EQ(usages, (std::vector<Usage>{{.Input = 100, .Output = 10, .Calls = 1}, {.Output = 15}}));
  EXPECT_EQ(chunks.back().Stop, "end");
  const auto requests = v.fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-3.5-flash:streamGenerateContent");
  EXPECT_EQ(requests[0].query, "alt=sse&");
}

// Covers a reply with two calls, the first with arguments and a signature, the second with
// neither.
TEST(GeminiStreamTest, CallsGetGeneratedIdsOwnBlocksAndTheirSignatures) {
  Vendor v;
  v.fake.Stream(Frames("gemini/calls.sse"));
  auto [reply, status] = Collect(v.Make()->Stream(Context::Background(), {}));
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(reply.Stop, "tool_use");
  ASSERT_EQ(reply.Tools.size(), 2u);
  // Cuts the two characters of "_0" to get the part that both IDs share.
  const std::string prefix = reply.Tools[0].ID.substr(0, reply.Tools[0].ID.size() - 2);
  // Seven characters of "gemini_" and sixteen generated ones make 23; the generated part varies,
  // so only its length is checked.
  EXPECT_EQ(prefix.size(), std::string("gemini_").size() + 16) << reply.Tools[0].ID;
  EXPECT_TRUE(prefix.starts_with("gemini_"));
  EXPECT_EQ(reply.Tools[0].ID, prefix + "_0");
  EXPECT_EQ(reply.Tools[1].ID, prefix + "_1");
  EXPECT_EQ(reply.Tools[0].Input, R"({"sql":"select 1"})");
  // A call without arguments still yields an object, so its Input is valid JSON when the message
  // is stored or sent again.
  EXPECT_EQ(reply.Tools[1].Input, "{}");
  EXPECT_EQ(DecodeContinuation(reply.Tools[0].Continuation).GeminiSignature, "sig-1");
  // With no signature the record is empty, and EncodeContinuation gives empty text for that.
  EXPECT_TRUE(reply.Tools[1].Continuation.empty());
  // The signature goes back as the part's thoughtSignature.
  ot::Result<std::string> next = GeminiRequestBody({.Messages = {AssistantTextToolUseMessage("", reply.Tools)}});
  ASSERT_TRUE(next.ok());
  // Inside the program the signature is the plain bytes "sig-1"; in the request it is Base64,
  // "c2lnLTE=".
  EXPECT_NE(next->find(R"("thoughtSignature":"c2lnLTE=")"), std::string::npos) << *next;
}

// Covers three kinds of ending: a refusal with its reason in lower case, a normal stop, and a
// failure that leaves both Stop and Refusal empty. A stream that is cut off must be a failure, or
// half a reply would pass for a whole one.
TEST(GeminiStreamTest, FinishReasons) {
  struct Case {
    std::string fixture, stop, refusal, error;
  };
  for (const Case& c : std::vector<Case>{
           {"gemini/prohibited.sse", "refusal", "prohibited_content", ""},
           {"gemini/blocked.sse", "refusal", "safety", ""},
           {"gemini/max_tokens.sse", "max_tokens", "", ""},
           {"gemini/language.sse", "", "", "provider: gemini finished with LANGUAGE: unsupported language"},
           {"gemini/cut.sse", "", "", "gemini stream: ended before its terminal event"},
           {"gemini/foreign.sse", "", "", "provider: gemini returned a response part this adapter cannot represent"},
       }) {
    // A new server for every fixture, so that no answer left from one case can serve the next.
    Vendor v;
    v.fake.Stream(Frames(c.fixture));
    auto [reply, status] = Collect(v.Make()->Stream(Context::Background(), {}));
    EXPECT_EQ(reply.Stop, c.stop) << c.fixture;
    EXPECT_EQ(reply.Refusal, c.refusal) << c.fixture;
    if (c.error.empty()) {
      EXPECT_THAT(status, IsOk()) << c.fixture;
    } else {
      EXPECT_THAT(status, StatusIs(c.error)) << c.fixture;
    }
  }
}

TEST(GeminiKeyCheckTest, KeyTravelsInTheHeaderAndInvalidKeyDetailsAreRejections) {
  Vendor v;
  v.fake.Answer(200, "{}");
  EXPECT_THAT(CheckGeminiKey(Context::Background(), *v.http, APIKey(VendorGemini, std::string(kKey)), "gemini-3.5-flash", v.fake.Base()), IsOk());
  EXPECT_EQ(v.fake.Requests().at(0).path, "/v1beta/models/gemini-3.5-flash");
  EXPECT_EQ(v.fake.Requests().at(0).query, "") << "the key is never in the address";

  // The status is 400, not 401 or 403, so only the reason in the details marks this as a rejected
  // key.
  v.fake.Answer(400, R"({"error":{"code":400,"message":"API key not valid.","details":[{"@type":"x","reason":"API_KEY_INVALID"}]}})");
  Status invalid = CheckGeminiKey(Context::Background(), *v.http, APIKey(VendorGemini, std::string(kKey)), "m", v.fake.Base());
  EXPECT_THAT(invalid, StatusIs("provider: the vendor rejected the API key: gemini answered 400"));

  // An unknown model is passed on as it is, so a mistyped model name is not reported as a bad key.
  v.fake.Answer(404, R"({"error":{"code":404,"message":"models/m is not found"}})");
  EXPECT_THAT(CheckGeminiKey(Context::Background(), *v.http, APIKey(VendorGemini, std::string(kKey)), "m", v.fake.Base()),
              StatusIs("status 404: models/m is not found"));
}

}  // namespace
}  // namespace ot::provider
