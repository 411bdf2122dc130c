/*
 * Pins the exact JSON text that application::Encode and EncodeJSON give, comparing whole strings,
 * so member order, escapes and the spelling of numbers all count. Generic values go straight to
 * Encode, Event and two small local records reach it through their jsonrecord::Record field lists,
 * and JSON text goes to EncodeJSON. The routes share one set of rules: members are sorted, and
 * integers that fit 64 signed bits are quoted once they leave ±9007199254740991. A value that JSON
 * has no form for comes back as an error Result, not as text.
 */
#include "runtime/local/application/encode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>

#include "base/testing/status_matchers.h"
#include "runtime/local/application/event.h"
#include "runtime/local/application/fault.h"

namespace ot::application {
namespace {

using ::ot::testing::StatusIs;

// The download record of the line protocol: bytes travel as padded Base64.
struct Download {
  std::string Filename{};
  std::string ContentType{};
  std::string Data{};
};

// A member holding JSON text as it was written elsewhere.
struct Raw {
  // MarshalJSON hands this text over unparsed, so a test can feed Encode a spelling such as 1.50,
  // which no double would keep.
  std::string JSON{};
  Result<std::string> MarshalJSON() const { return JSON; }
  Status UnmarshalJSON(std::string_view json) {
    JSON = std::string(json);
    return {};
  }
};

struct Carrier {
  Raw Payload{};
};

}  // namespace
}  // namespace ot::application

// The specialization has to stand before the first Encode of a Download: one declared after the
// template was implicitly instantiated is ill-formed.
template <>
struct ot::jsonrecord::Record<ot::application::Download> {
  static constexpr std::string_view kName = "application.Download";
  // kBase64 lets bytes that are not valid UTF-8 cross a JSON line unchanged; the other two members
  // go as plain text.
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("filename", &ot::application::Download::Filename),
                 jsonrecord::Field("contentType", &ot::application::Download::ContentType),
                 jsonrecord::Field("data", &ot::application::Download::Data, jsonrecord::kBase64)};
};

template <>
struct ot::jsonrecord::Record<ot::application::Carrier> {
  static constexpr std::string_view kName = "application.Carrier";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("payload", &ot::application::Carrier::Payload)};
};

namespace ot::application {
namespace {

using canonjson::Value;

TEST(Encode, LinesAsTheShellReadsThem) {
  struct Case {
    const char* name;
    Value value;
    std::string want;
  };
  // The bound is 2^53 - 1 on both sides of zero. INT64_MIN is listed because negating it
  // overflows, which a range check by absolute value would trip over. 2^63 as a double is written
  // in integer digits, yet it lies one past INT64_MAX and so stays a number.
  const Case cases[] = {
      {"largest safe integers stay numbers", Value::Array{int64_t{9007199254740991}, int64_t{-9007199254740991}},
       "[9007199254740991,-9007199254740991]"},
      {"one past them become texts",
       Value::Array{int64_t{9007199254740992}, int64_t{-9007199254740992}, std::numeric_limits<int64_t>::min()},
       R"(["9007199254740992","-9007199254740992","-9223372036854775808"])"},
      {"fractions, exponents and numbers past 64 bits stay as written",
       Value::Array{1.5, 1e21, 1e-7, static_cast<double>(uint64_t{1} << 63)}, "[1.5,1e+21,1e-7,9223372036854775808]"},
      {"a float is written in its shortest form", Value::Array{2e10, 0.1}, "[20000000000,0.1]"},
      {"a number inside a text is untouched", Value::Array{"9007199254740993", "n=9007199254740993"},
       R"(["9007199254740993","n=9007199254740993"])"},
      {"members sorted at every depth", Value::Object{{"b", 1}, {"a", Value::Array{Value::Object{{"z", 1}, {"y", 2}}}}},
       R"({"a":[{"y":2,"z":1}],"b":1})"},
      {"html characters and line separators escaped", Value::Array{"<a href=\"x\">&</a>", "\xE2\x80\xA8\xE2\x80\xA9"},
       R"(["\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","\u2028\u2029"])"},
      // The first pass writes \ufffd; read back, the character itself is written.
      {"invalid UTF-8 as U+FFFD", Value::Array{"ok\xFF\xC3"}, "[\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"nested large integers", Value::Object{{"x", Value::Object{{"y", Value::Array{int64_t{1} << 60}}}}},
       R"({"x":{"y":["1152921504606846976"]}})"},
  };
  for (const Case& c : cases) {
    // The name is qualified because argument-dependent lookup on a canonjson::Value also brings
    // canonjson::Encode into an unqualified call.
    Result<std::string> line = application::Encode(c.value);
    ASSERT_TRUE(line.ok()) << c.name << ": " << line.error().message();
    EXPECT_EQ(*line, c.want) << c.name;
  }
}

TEST(Encode, RecordsPassThroughTheGenericForm) {
  // The record writes its members in field order; the line has them sorted.
  const Event event{.Kind = "scenario",
                    .Identity = Address{.ScenarioID = "0b7e6f0c-0000-4000-8000-000000000001"},
                    .Result = Value::Object{{"type", "scenario-opening"}, {"stage", "<compiling>"}}};
  // The empty Observer is dropped by its kOmitEmpty, while the empty experimentId stays because
  // Address lists its members without that option.
  EXPECT_EQ(Encode(event).value(),
            R"({"identity":{"experimentId":"","scenarioId":"0b7e6f0c-0000-4000-8000-000000000001"},)"
            R"("kind":"scenario","result":{"stage":"\u003ccompiling\u003e","type":"scenario-opening"}})");
  // An absent Identity and a null Result leave no trace, not even as null members.
  EXPECT_EQ(Encode(Event{.Kind = "workflow-end", .Observer = "o1"}).value(),
            R"({"kind":"workflow-end","observer":"o1"})");

  // The explicit length 4 carries the bytes past the NUL, where a plain literal would end. The
  // bytes 61 00 62 give YQBi, and the lone ff gives /w with two pads.
  EXPECT_EQ(
      Encode(Download{.Filename = "a.csv", .ContentType = "text/csv", .Data = std::string("a\0b\xff", 4)}).value(),
      R"({"contentType":"text/csv","data":"YQBi/w==","filename":"a.csv"})");

  // Numbers written elsewhere keep their digits: no integer, double or rounding on the way.
  EXPECT_EQ(
      Encode(Carrier{.Payload = {R"({"z":2e10,"y":18446744073709551615,"x":1.50,"w":-9007199254740992})"}}).value(),
      R"({"payload":{"w":"-9007199254740992","x":1.50,"y":18446744073709551615,"z":2e10}})");
}

TEST(Encode, AValueJSONCannotHoldFails) {
  // The NaN sits in an array inside an object, so the error has to travel up through both levels.
  const Value nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(application::Encode(Value::Object{{"x", Value::Array{1, nan}}}),
              StatusIs("json: unsupported value: NaN"));
  EXPECT_THAT(Encode(Event{.Kind = "change", .Result = std::numeric_limits<double>::infinity()}),
              StatusIs("json: unsupported value: +Inf"));
}

TEST(EncodeJSON, OnlyIntegerLiteralsOutsideTheSafeRangeBecomeTexts) {
  struct Case {
    const char* json;
    const char* want;
  };
  // The spelling decides here, not the numeric value: 9007199254740993.0 has a fraction and is
  // kept, while 9007199254740993 is quoted. At the upper end, 9223372036854775807 still fits
  // int64_t and is quoted; 9223372036854775808 does not and stays bare. Of two members with one
  // name, the later wins.
  const Case cases[] = {
      {"[9007199254740991,-9007199254740991]", "[9007199254740991,-9007199254740991]"},
      {"[9007199254740992,-9007199254740992]", R"(["9007199254740992","-9007199254740992"])"},
      {"9223372036854775807", R"("9223372036854775807")"},
      {"[18446744073709551615,9223372036854775808,-9223372036854775809]",
       "[18446744073709551615,9223372036854775808,-9223372036854775809]"},  // beyond 64 signed bits
      {"[2e10,1E+2,1.50,9007199254740993.0,-0.0]", "[2e10,1E+2,1.50,9007199254740993.0,-0.0]"},
      {R"({"z":{"b":[9007199254740993],"a":"9007199254740993"},"a":0})",
       R"({"a":0,"z":{"a":"9007199254740993","b":["9007199254740993"]}})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
  };
  for (const Case& c : cases) {
    Result<std::string> line = EncodeJSON(c.json);
    ASSERT_TRUE(line.ok()) << c.json << ": " << line.error().message();
    EXPECT_EQ(*line, c.want) << c.json;
  }
  EXPECT_FALSE(EncodeJSON("[1,").ok());
  // The brackets balance, so this text is well formed and only its nesting depth can make it fail.
  EXPECT_FALSE(EncodeJSON(std::string(2000, '[') + std::string(2000, ']')).ok());
}

}  // namespace
}  // namespace ot::application
