/*
 * Checks how scalar text becomes a typed value, first from plain text alone through ResolvePlain,
 * then through parsed nodes whose tags decide how the text is read. The first test is a table of
 * texts around the edges of each kind; the second runs the typed accessors over one document; the
 * last covers the printed names of node kinds.
 */
#include "base/yaml/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/yaml/parse.h"
#include "base/yaml/test_paths.h"

namespace ot::yaml {
namespace {

TEST(Resolve, CoreSchemaValues) {
  struct Case {
    std::string text;
    ValueKind kind;
    double number;  // int, uint or float value, or bool as 0/1
  };
  // The rows sit in near-miss pairs. `0o17` is 1*8+7 = 15, while `0o18` has a digit outside octal
  // and stays a string; a sign is accepted before decimals but not before `0x`.
  // -9223372036854775808 is the lowest int64, and one less becomes a float. Past uint64 a decimal
  // turns into a float but a hex text stays a string.
  const std::vector<Case> cases = {
      {"", ValueKind::kNull, 0},
      {"NULL", ValueKind::kNull, 0},
      {"nULL", ValueKind::kString, 0},
      {"FALSE", ValueKind::kBool, 0},
      {"True", ValueKind::kBool, 1},
      {"tRUE", ValueKind::kString, 0},
      {"-12", ValueKind::kInt, -12},
      {"+7", ValueKind::kInt, 7},
      {"007", ValueKind::kInt, 7},
      {"0o17", ValueKind::kInt, 15},
      {"0o18", ValueKind::kString, 0},
      {"0x1F", ValueKind::kInt, 31},
      {"0X1F", ValueKind::kString, 0},
      {"-0x1F", ValueKind::kString, 0},
      {"1_000", ValueKind::kString, 0},
      {"0b101", ValueKind::kString, 0},
      {"1.5", ValueKind::kFloat, 1.5},
      {".5", ValueKind::kFloat, 0.5},
      {"5.", ValueKind::kFloat, 5},
      {"-1e3", ValueKind::kFloat, -1000},
      {"1e", ValueKind::kString, 0},
      {".", ValueKind::kString, 0},
      {"-", ValueKind::kString, 0},
      {"+.inf", ValueKind::kFloat, INFINITY},
      {"-.INF", ValueKind::kFloat, -INFINITY},
      {".inF", ValueKind::kString, 0},
      {"1e999", ValueKind::kFloat, INFINITY},
      {"9223372036854775807", ValueKind::kInt, 9223372036854775807.0},
      {"-9223372036854775808", ValueKind::kInt, -9223372036854775808.0},
      {"-9223372036854775809", ValueKind::kFloat, -9223372036854775809.0},
      {"9223372036854775808", ValueKind::kUint, 9223372036854775808.0},
      {"18446744073709551616", ValueKind::kFloat, 18446744073709551616.0},
      {"0xFFFFFFFFFFFFFFFFF", ValueKind::kString, 0},
      {"yes", ValueKind::kString, 0},
      {"N", ValueKind::kString, 0},
      {"12:30", ValueKind::kString, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScalarValue v = ResolvePlain(c.text);
    // The kind selects which member holds the number, so a mismatch ends the test before a member
    // that was not set is compared.
    ASSERT_EQ(v.kind, c.kind);
    switch (v.kind) {
      case ValueKind::kInt:
        // As a double, the int64 maximum rounds to 2^63, the same number as the kUint row one
        // above it; the kind check is what separates the two.
        EXPECT_EQ(static_cast<double>(v.int_value), c.number);
        break;
      case ValueKind::kUint:
        EXPECT_EQ(static_cast<double>(v.uint_value), c.number);
        break;
      case ValueKind::kFloat:
        EXPECT_EQ(v.float_value, c.number);
        break;
      case ValueKind::kBool:
        EXPECT_EQ(v.bool_value, c.number != 0);
        break;
      case ValueKind::kNull:
      case ValueKind::kString:
      case ValueKind::kInvalid:
        break;
    }
  }
  // NaN compares unequal to itself, so it cannot be a table row. Unlike `.inf`, `.nan` takes no
  // sign.
  EXPECT_TRUE(std::isnan(ResolvePlain(".nan").float_value));
  EXPECT_EQ(ResolvePlain("-.nan").kind, ValueKind::kString);
}

TEST(Resolve, AccessorsReadByTag) {
  // `big` is the uint64 maximum, `f` forces a float tag on integer text, and `n` is a quoted empty
  // text whose explicit tag still makes it null.
  Result<Document> doc =
      Parse("i: -5\nbig: 18446744073709551615\nf: !!float 3\nq: \"3\"\nb: false\nbad: !!int abc\nn: !!null ''\n");
  ASSERT_TRUE(doc);
  const Node& root = doc->root();
  using testing::At;
  EXPECT_EQ(AsInt64(At(root, "i")), -5);
  // A negative value has no uint64 reading, and below `big` has no int64 one: the accessors return
  // nullopt rather than wrap.
  EXPECT_EQ(AsUint64(At(root, "i")), std::nullopt);
  EXPECT_EQ(AsInt64(At(root, "big")), std::nullopt);
  EXPECT_EQ(AsUint64(At(root, "big")), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(AsDouble(At(root, "f")), 3.0);
  // The tag wins over the text: a whole number tagged !!float is not readable as an integer, and
  // neither is a quoted one.
  EXPECT_EQ(AsInt64(At(root, "f")), std::nullopt);
  EXPECT_EQ(AsInt64(At(root, "q")), std::nullopt);
  EXPECT_EQ(AsBool(At(root, "b")), false);
  EXPECT_EQ(AsInt64(At(root, "bad")), std::nullopt);
  EXPECT_EQ(ValueOf(At(root, "bad")).kind, ValueKind::kInvalid);
  EXPECT_TRUE(IsNull(At(root, "n")));
  EXPECT_FALSE(IsNull(At(root, "q")));
}

TEST(Resolve, KindNames) {
  EXPECT_EQ(KindName(Kind::kDocument), "document");
  EXPECT_EQ(KindName(Kind::kSequence), "sequence");
  EXPECT_EQ(KindName(Kind::kMapping), "mapping");
  EXPECT_EQ(KindName(Kind::kScalar), "scalar");
  EXPECT_EQ(KindName(Kind::kAlias), "alias");
  // Values that match no named kind print as their number instead of failing.
  EXPECT_EQ(KindName(static_cast<Kind>(0)), "kind-0");
  EXPECT_EQ(KindName(static_cast<Kind>(3)), "kind-3");
}

}  // namespace
}  // namespace ot::yaml
