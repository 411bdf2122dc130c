#include "base/canonjson/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace ot::canonjson {
namespace {

TEST(Encode, EachKindInItsCompactForm) {
  struct Case {
    Value value;
    std::string want;
  };
  const Case cases[] = {
      {Value{}, "null"},
      {true, "true"},
      {int64_t{-42}, "-42"},
      {1.0, "1"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {1e-100, "1e-100"},
      {"\x01\b\f\n\r\t\x1f\x7f", R"("\u0001\b\f\n\r\t\u001f)"
                                 "\x7f\""},
      {"caf\xC3\xA9 \xE2\x80\xA9", "\"caf\xC3\xA9 \\u2029\""},
      {"bad\xFFutf\xC3", R"("bad\ufffdutf\ufffd")"},
      {Value::Array{int64_t{1}, Value::Array{}, Value::Object{}}, "[1,[],{}]"},
      {Value::Object{{"b", 1}, {"B", 2}, {"a", Value::Object{{"\xC3\xA9", 1}, {"z", 2}}}}, R"({"B":2,"a":{"z":2,)"
                                                                                           "\"\xC3\xA9\":1},\"b\":1}"},
  };
  for (const Case& c : cases) {
    auto text = Encode(c.value);
    ASSERT_TRUE(text.has_value()) << c.want;
    EXPECT_EQ(*text, c.want);
  }
}

TEST(Encode, HTMLCharactersEscapedUnlessKept) {
  const Value v = Value::Object{{"a<b", "x & y > z"}, {"s", "\xE2\x80\xA8"}};
  EXPECT_EQ(Encode(v).value(), R"({"a\u003cb":"x \u0026 y \u003e z","s":"\u2028"})");
  EXPECT_EQ(Encode(v, HTML::kKeep).value(), R"({"a<b":"x & y > z","s":"\u2028"})");
}

TEST(Encode, NonFiniteFloatsFail) {
  const Value nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Encode(Value::Array{1, Value::Object{{"x", nan}}}).error().message(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace ot::canonjson
