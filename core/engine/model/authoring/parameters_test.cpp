/*
 * Exercises the lenient reading of a `parameters` block: which declarations survive, in what
 * order, and what the caller's old contents become. The tests parse a short text, read its top
 * value and compare both the map and the order list, since the two must name the same parameters.
 * Only the last test expects an error.
 */
#include "core/engine/model/authoring/parameters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/decode.h"
#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

// A declaration with only a type and a default.
RawParameter Declared(std::string type, std::optional<double> default_value) {
  // Members not set here stay empty, so comparing with this value also proves that nothing else
  // was filled in.
  RawParameter p;
  p.type = std::move(type);
  p.default_ = default_value;
  return p;
}

// The top value of a parsed text.
const yaml::Node& Top(const yaml::Document& doc) { return *doc.root().content[0]; }

TEST(ReadParameters, KeepsAuthoredOrderAndSkipsWhatDoesNotDecode) {
  Result<yaml::Document> doc = yaml::Parse(R"(zeta: {type: int, default: 1}
alpha: {type: float, default: [1, 2]}
mid: {default: 2.5, colour: blue}
bare:
listed: [1, 2]
beta: {default: abc}
omega: {type: float, default: 1e3, step: 0.5}
)");
  ASSERT_TRUE(doc);
  RawParameters params;
  ASSERT_THAT(ReadParameters(Top(*doc), params), IsOk());
  // alpha, listed and beta do not decode and are left out; an unknown key is not checked here.
  EXPECT_EQ(params.Order, (std::vector<std::string>{"zeta", "mid", "bare", "omega"}));
  // Fatal, and placed before the lookups, because `[]` on a map inserts a missing name instead of
  // failing.
  ASSERT_EQ(params.ByName.size(), 4u);
  EXPECT_EQ(params.ByName["zeta"], Declared("int", 1.0));
  EXPECT_EQ(params.ByName["mid"], Declared("", 2.5));
  // `bare:` has a null value, which decodes to an empty declaration and so keeps its name, unlike
  // the three that fail.
  EXPECT_EQ(params.ByName["bare"], RawParameter{});
  RawParameter omega = Declared("float", 1000.0);
  omega.step = 0.5;
  EXPECT_EQ(params.ByName["omega"], omega);
}

TEST(ReadParameters, RepeatedNameKeepsItsFirstPlace) {
  Result<yaml::Document> doc = yaml::Parse("a: {default: 1}\nb: {default: 2}\na: {default: 3}\n");
  ASSERT_TRUE(doc);
  RawParameters params;
  ASSERT_THAT(ReadParameters(Top(*doc), params), IsOk());
  EXPECT_EQ(params.Order, (std::vector<std::string>{"a", "b"}));
  // The last declaration wins the value, 3, though `a` stays ahead of `b` in the order.
  EXPECT_EQ(params.ByName["a"].default_, 3.0);
}

TEST(ReadParameters, ReplacesEarlierValue) {
  Result<yaml::Document> doc = yaml::Parse("fresh: {default: 1}\n");
  ASSERT_TRUE(doc);
  // Both members are filled beforehand, so a reader that replaced only one of them would be
  // noticed.
  RawParameters params{.ByName = {{"stale", Declared("", 9.0)}}, .Order = {"stale"}};
  ASSERT_THAT(ReadParameters(Top(*doc), params), IsOk());
  EXPECT_EQ(params.Order, (std::vector<std::string>{"fresh"}));
  EXPECT_FALSE(params.ByName.contains("stale"));
}

TEST(ReadParameters, FollowsAliases) {
  Result<yaml::Document> doc = yaml::Parse("base: &b {type: int, default: 4}\ncopy: *b\n");
  ASSERT_TRUE(doc);
  RawParameters params;
  ASSERT_THAT(ReadParameters(Top(*doc), params), IsOk());
  EXPECT_EQ(params.Order, (std::vector<std::string>{"base", "copy"}));
  // The alias is resolved to the anchored mapping, so `copy` gets its own full declaration.
  EXPECT_EQ(params.ByName["copy"], Declared("int", 4.0));
}

TEST(ReadParameters, NotAMappingIsOneTypeErrorLine) {
  Result<yaml::Document> doc = yaml::Parse("\n\n[a, b]\n");
  ASSERT_TRUE(doc);
  RawParameters params;
  Status r = ReadParameters(Top(*doc), params);
  ASSERT_FALSE(r.ok());
  const yaml::TypeErrors* errors = yaml::AsTypeErrors(r.error());
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->lines,
            (std::vector<std::string>{"line 3: parameters must be a mapping of parameter name to declaration"}));
}

}  // namespace
}  // namespace ot::authoring
