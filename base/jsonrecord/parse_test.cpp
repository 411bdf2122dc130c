/*
 * Pins down which JSON texts Parse accepts and what they become. The tests read number kinds
 * straight from the parsed variant, encode a tree again to compare its structure, and match the
 * error texts for malformed or too deeply nested input.
 */
#include "base/jsonrecord/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/testing/status_matchers.h"

namespace ot::jsonrecord {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::StartsWith;

TEST(Parse, NumbersKeepWhetherTheyWereWrittenAsIntegers) {
  Result<canonjson::Value> v =
      Parse(R"({"a":3,"b":1.5,"c":1e2,"d":-9223372036854775808,"e":18446744073709551615,"f":1.0})");
  ASSERT_THAT(v, IsOk());
  const auto& obj = std::get<canonjson::Value::Object>(v->V);
  EXPECT_EQ(std::get<int64_t>(obj.at("a").V), 3);
  EXPECT_EQ(std::get<double>(obj.at("b").V), 1.5);
  EXPECT_EQ(std::get<double>(obj.at("c").V), 100.0);
  // The smallest int64 must not pass through a double or lose its sign on the way.
  EXPECT_EQ(std::get<int64_t>(obj.at("d").V), INT64_MIN);
  EXPECT_TRUE(std::holds_alternative<double>(obj.at("e").V)) << "an integer beyond int64 is no integer";
  // The fraction in the literal decides, not the value: 1.0 is whole but still reads as a double.
  EXPECT_TRUE(std::holds_alternative<double>(obj.at("f").V));
}

TEST(Parse, StructureSurvivesAndRepeatedNamesKeepTheLast) {
  Result<canonjson::Value> v = Parse(R"( {"k":[null,true,"x",{"n":{}}],"k2":1,"k2":2} )");
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(*canonjson::Encode(*v), R"({"k":[null,true,"x",{"n":{}}],"k2":2})");
}

TEST(Parse, RefusesWhatAStrictReaderRefuses) {
  // The byte ff never occurs in UTF-8, c3 opens a two-byte sequence that the quote cuts short, and
  // 1e400 is beyond the largest double, about 1.8e308.
  const std::string cases[] = {
      "", "{", "[1,]", "{\"a\" 1}", "nul", "1 2", "\"\xff\"", "\"a\xc3\"", "1e400", "-1e999", "{\"a\":NaN}", "'x'",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THAT(Parse(text), StatusIs(StartsWith("json: ")));
  }
}

TEST(Parse, DepthIsBounded) {
  const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_THAT(Parse(ok), IsOk());
  // The limit is inclusive: 1000 open arrays pass and the 1001st is refused.
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_THAT(Parse(deep), StatusIs("json: exceeded max depth"));
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_THAT(Parse(std::string(1'000'000, '[')), StatusIs("json: exceeded max depth"));
}

}  // namespace
}  // namespace ot::jsonrecord
