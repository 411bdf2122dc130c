/*
 * Checks both forms of `dwell` and what is left in the output after an error. Most tests decode a
 * whole text through Holder and so see the field as a document would carry it; the last two call
 * ReadDwell on a bare node to inspect the output after a failure.
 */
#include "core/engine/model/authoring/dwell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/yaml/decode.h"
#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"

namespace ot::authoring {
namespace {

// The optional lets a test tell a `dwell:` with no value from one that was decoded.
struct Holder {
  std::optional<RawDwell> dwell;
};

}  // namespace
}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::Holder> {
  static constexpr std::string_view kName = "authoring.Holder";
  static constexpr auto kFields = std::tuple{Field("dwell", &ot::authoring::Holder::dwell)};
};

namespace ot::authoring {
namespace {

// The dwell a `dwell: ...` text decodes into, strictly.
Result<std::optional<RawDwell>> DecodeDwell(const std::string& text) {
  // Freed on return. The result can outlive it because RawDwell holds its own strings and numbers,
  // not nodes.
  yaml::Document doc;
  Holder holder;
  OT_RETURN_IF_ERROR(yaml::DecodeText(text, doc, holder, {.known_fields = true}));
  return holder.dwell;
}

TEST(ReadDwell, ForeverScalarAndMappingDecodeAlike) {
  Result<std::optional<RawDwell>> scalar = DecodeDwell("dwell: forever\n");
  Result<std::optional<RawDwell>> mapping = DecodeDwell("dwell: {dist: forever}\n");
  ASSERT_TRUE(scalar);
  ASSERT_TRUE(mapping);
  RawDwell forever;
  forever.dist = "forever";
  EXPECT_EQ(*scalar, forever);
  EXPECT_EQ(*mapping, forever);
}

TEST(ReadDwell, NumbersAreTriState) {
  // A written 0 must stay apart from an absent key: `stddev: 0` reads as 0.0, while `max` has no
  // value.
  Result<std::optional<RawDwell>> d = DecodeDwell("dwell: {dist: normal, mean: 5, stddev: 0, min: 1}\n");
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->has_value());
  EXPECT_EQ((*d)->mean, 5.0);
  EXPECT_EQ((*d)->stddev, 0.0);
  EXPECT_EQ((*d)->min, 1);
  EXPECT_FALSE((*d)->max.has_value());
  EXPECT_FALSE((*d)->value.has_value());
  EXPECT_FALSE((*d)->HasExprs());
  // A null value never becomes a RawDwell, so the optional stays empty and the decode succeeds.
  Result<std::optional<RawDwell>> absent = DecodeDwell("dwell:\n");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(ReadDwell, HasExprsWhenAnyExprKeyIsGiven) {
  for (const char* key : {"value_expr", "min_expr", "max_expr", "mean_expr", "stddev_expr"}) {
    Result<std::optional<RawDwell>> d = DecodeDwell(std::string("dwell: {dist: normal, ") + key + ": x}\n");
    ASSERT_TRUE(d) << key;
    EXPECT_TRUE((*d)->HasExprs()) << key;
  }
  // An `_expr` key written as an empty string counts as not given.
  Result<std::optional<RawDwell>> empty = DecodeDwell("dwell: {dist: fixed, value_expr: ''}\n");
  ASSERT_TRUE(empty);
  EXPECT_FALSE((*empty)->HasExprs());
}

TEST(ReadDwell, UnknownKeyStillDecodesTheRest) {
  Result<yaml::Document> doc = yaml::Parse("{dist: fixed, value: 3, colour: red}\n");
  ASSERT_TRUE(doc);
  RawDwell d;
  Status r = ReadDwell(*doc->root().content[0], d);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(yaml::AsTypeErrors(r.error())->lines,
            (std::vector<std::string>{"line 1: dwell: unknown field \"colour\""}));
  EXPECT_EQ(d.dist, "fixed");
  EXPECT_EQ(d.value, 3);
}

TEST(ReadDwell, MistypedMappingLeavesTheDwellUnchanged) {
  Result<yaml::Document> doc = yaml::Parse("{dist: fixed, value: x}\n");
  ASSERT_TRUE(doc);
  RawDwell d;
  // A marker value: had the failed decode touched `d`, `dist` would read `fixed`, which is valid
  // in the text.
  d.dist = "uniform";
  ASSERT_FALSE(ReadDwell(*doc->root().content[0], d).ok());
  EXPECT_EQ(d.dist, "uniform");
}

}  // namespace
}  // namespace ot::authoring
