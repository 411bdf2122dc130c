#include "agentics/telemetry/content.h"

#include <cmath>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agentics/telemetry/redact.h"

namespace ot::tracing {
namespace {

using canonjson::Value;

TEST(ContentTest, DropsSensitiveMembersAtEveryLevel) {
  const Value value = Value::Object{
      {"api_key", "sk-1"},
      {"prompt", "hello"},
      {"thinking", "secret thoughts"},
      {"nested",
       Value::Array{Value::Object{{"Authorization", "Bearer x"}, {"X-Api-Key", "k"}, {"client_secret", "s"},
                                  {"cookies_enabled", true}, {"thinking_messages", Value::Array{}}, {"keep", 1}}}}};
  EXPECT_EQ(Content(value).JSON, R"({"nested":[{"keep":1}],"prompt":"hello"})");
}

TEST(ContentTest, SensitiveNamesAsFragments) {
  struct Case {
    const char* name;
    bool sensitive;
  };
  for (const Case& c : {Case{"Authorization", true}, Case{"X-Api-Key", true}, Case{"client_secret", true},
                        Case{"user_password", true}, Case{"credentials", true}, Case{"cookies_enabled", true},
                        Case{"REFRESH-TOKEN", true}, Case{"thinking_messages", true}, Case{"prompt", false},
                        Case{"token_count", false}, Case{"apikey", false}}) {
    EXPECT_EQ(SensitiveKey(c.name), c.sensitive) << c.name;
  }
}

TEST(ContentTest, KeepsExactNumberTexts) {
  // Numbers a double cannot hold are written back as they were read.
  EXPECT_EQ(ContentOfJSON(R"({"big":123456789012345678901234567890,"f":0.10000000000000000001,"i":-7,"e":2.50E-3})").JSON,
            R"({"big":123456789012345678901234567890,"e":2.50E-3,"f":0.10000000000000000001,"i":-7})");
  EXPECT_EQ(Content(Value::Array{Value{0.1}, Value{int64_t{9007199254740993}}}).JSON, "[0.1,9007199254740993]");
}

TEST(ContentTest, CleansURLsInTexts) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"https://h.example/p?key=abc#frag", "https://h.example/p#frag"},
           // The URL runs to white space or a quote, so a trailing comma belongs to its query.
           Case{"see https://h.example/a?token=1 and http://x.example/b?c=d, then stop",
                "see https://h.example/a and http://x.example/b then stop"},
           Case{"/v1/items?api_key=abc", "/v1/items"},
           Case{"https://user:secret@h.example/x", "https://h.example/x"},
           Case{"no url here", "no url here"},
       }) {
    EXPECT_EQ(Content(Value{c.in}).JSON, nlohmann::json(c.out).dump()) << c.in;
  }
}

TEST(ContentTest, BoundsTheSize) {
  // A text of n bytes is n + 2 bytes of JSON.
  const std::string whole(kMaxContentBytes - 2, 'a');
  ContentText kept = Content(Value{whole});
  EXPECT_FALSE(kept.Truncated);
  EXPECT_EQ(kept.JSON.size(), kMaxContentBytes);

  // One byte more, with a three-byte character straddling the preview's cut.
  std::string longer(kContentPreviewBytes - 2, 'b');  // the JSON's quote, then these
  longer += "\xE2\x82\xAC";                            // bytes 65279..65281 of the JSON
  longer += std::string(kMaxContentBytes + 1 - 2 - longer.size(), 'c');
  ContentText cut = Content(Value{longer});
  ASSERT_TRUE(cut.Truncated);
  const nlohmann::json preview = nlohmann::json::parse(cut.JSON);
  EXPECT_EQ(preview["truncated"], true);
  const std::string text = preview["preview"];
  EXPECT_EQ(text.size(), kContentPreviewBytes - 1);  // the cut character dropped
  EXPECT_EQ(text, "\"" + std::string(kContentPreviewBytes - 2, 'b'));
}

TEST(ContentTest, UnwritableValuesGiveTheErrorText) {
  constexpr const char* kFailed = R"({"error":"telemetry serialization failed"})";
  EXPECT_EQ(Content(Value::Object{{"x", std::numeric_limits<double>::infinity()}}).JSON, kFailed);
  EXPECT_EQ(Content(Value{std::nan("")}).JSON, kFailed);
  EXPECT_EQ(ContentOfJSON("{not json").JSON, kFailed);
  EXPECT_EQ(ContentOfJSON(std::string(600, '[') + std::string(600, ']')).JSON, kFailed);
}

TEST(ContentTest, InvalidUTF8IsWrittenAsReplacement) {
  EXPECT_EQ(nlohmann::json::parse(Content(Value{std::string("a\xFF" "b")}).JSON), "a\uFFFDb");
}

// A value in memory is sanitised in one pass; its JSON text through the reader. Both give the
// same text.
TEST(ContentTest, ValuesAndTheirJSONTextAgree) {
  const Value value = Value::Object{
      {"a", Value::Array{Value{1}, Value{-2.5}, Value{1e21}, Value{nullptr}, Value{true}}},
      {"Cookie", "x"},
      {"url", "see https://u:p@h.example/p?q=1#f now"},
      {"path", "/v1?x=1"},
      {"nested", Value::Object{{"password_hint", "p"}, {"text", "<b>&</b>"}}},
      {"long", std::string(kMaxContentBytes, 'z')}};
  const Result<std::string> json = canonjson::Encode(value);
  ASSERT_TRUE(json.ok());
  const ContentText from_value = Content(value);
  const ContentText from_json = ContentOfJSON(*json);
  EXPECT_EQ(from_value.JSON, from_json.JSON);
  EXPECT_TRUE(from_value.Truncated);
  Value::Object small = std::get<Value::Object>(value.V);
  small.erase("long");
  EXPECT_EQ(Content(Value{small}).JSON, ContentOfJSON(*canonjson::Encode(Value{small})).JSON);
  EXPECT_EQ(Content(Value{small}).JSON,
            R"({"a":[1,-2.5,1e+21,null,true],"nested":{"text":"\u003cb\u003e\u0026\u003c/b\u003e"},)"
            R"("path":"/v1","url":"see https://h.example/p#f now"})");
}

TEST(ContentTest, CountsItsCalls) {
  const uint64_t before = ContentCalls();
  (void)Content(Value{1});
  (void)ContentOfJSON("1");
  EXPECT_EQ(ContentCalls(), before + 2);
}

}  // namespace
}  // namespace ot::tracing
