// The line of a generic value is the line of its JSON text: written straight from the value, it
// must match what the text path (canonjson's text read back and written again) gives.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/canonjson/json.h"
#include "runtime/local/application/encode.h"

namespace ot::application {
namespace {

using canonjson::Value;

// The name ends up in the test's own name, where GoogleTest takes letters, digits and underscores
// only, hence safe_integers and not a phrase.
struct Case {
  std::string name;
  Value value;
};

class EncodeValue : public ::testing::TestWithParam<Case> {};

// The expected line is computed, not spelled out: canonjson::Encode writes the value, and
// EncodeJSON reads that text and writes it again. A rule changed in just one of the two routes
// shows up here as a difference.
TEST_P(EncodeValue, MatchesTheTextPath) {
  const Value& value = GetParam().value;
  Result<std::string> text = canonjson::Encode(value);
  ASSERT_TRUE(text.ok()) << text.error().message();
  Result<std::string> want = EncodeJSON(*text);
  ASSERT_TRUE(want.ok()) << want.error().message();
  Result<std::string> got = application::Encode(value);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, *want);
}

// The doubles sit near the integer rules: 9007199254740993.0 is halfway between two doubles and
// rounds to the even 9007199254740992, and 1e19 is whole but past INT64_MAX. Invalid UTF-8 appears
// in a text and in a member name, since both have to be replaced alike.
INSTANTIATE_TEST_SUITE_P(
    Values, EncodeValue,
    ::testing::Values(
        Case{"null", Value()}, Case{"truth", Value::Array{Value(true), Value(false)}},
        Case{"safe_integers", Value::Array{Value(int64_t{9007199254740991}), Value(int64_t{-9007199254740991})}},
        Case{"large_integers",
             Value::Array{Value(int64_t{9007199254740992}), Value(std::numeric_limits<int64_t>::min())}},
        Case{"floats", Value::Array{Value(1.5), Value(-0.0), Value(3.0), Value(1e-7), Value(1e21), Value(1e19),
                                    Value(9007199254740993.0), Value(-1e300)}},
        Case{"texts", Value::Array{Value("<a href=\"x\">&</a>"), Value("tab\tline\n\u2028"), Value(""),
                                   Value(std::string("ok\xff\xfe", 4)), Value("caf\xc3\xa9")}},
        Case{"objects", Value(Value::Object{{"b", Value(Value::Object{{"z", Value(1)}, {"a", Value::Array{}}})},
                                            {"A", Value(Value::Object{})},
                                            {std::string("k\xff", 2), Value("v")}})}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(EncodeValue, ANonFiniteFloatFailsAsTheTextPathDoes) {
  const Value nan = Value::Array{Value(std::numeric_limits<double>::quiet_NaN())};
  Result<std::string> got = application::Encode(nan);
  ASSERT_FALSE(got.ok());
  // Taking the message from canonjson::Encode holds the two routes to the same wording without
  // repeating it here.
  EXPECT_EQ(got.error().message(), canonjson::Encode(nan).error().message());
}

}  // namespace
}  // namespace ot::application
