/*
 * Parses small YAML texts and compares what InitExpression returns, a text or nothing, with a
 * table.
 */
#include "core/engine/model/authoring/field.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/yaml/parse.h"

namespace ot::authoring {
namespace {

TEST(InitExpression, ReadsOnlyTheExprForm) {
  struct Case {
    const char* init;
    std::optional<std::string> want;
  };
  // An integer is printed again from its value, so 0x1F gives 16 + 15 = "31"; a boolean or null
  // under expr gives nothing.
  const Case cases[] = {
      {"{expr: \"age * 2\"}", "age * 2"},
      {"{expr: 3}", "3"},
      {"{expr: 0x1F}", "31"},
      {"{expr: 2.5}", "2.5"},
      {"{expr: 1e30}", "1e+30"},
      {"{expr: '3'}", "3"},
      {"{expr: ''}", std::nullopt},
      {"{expr: 3, other: 1}", std::nullopt},
      {"{other: 3}", std::nullopt},
      {"{expr: true}", std::nullopt},
      {"{expr: [1]}", std::nullopt},
      {"{expr: ~}", std::nullopt},
      {"3", std::nullopt},
      {"[expr]", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<yaml::Document> doc = yaml::Parse(c.init);
    ASSERT_TRUE(doc) << c.init;
    // The root's first child is the `init` value itself; the RawValue points into doc, which must
    // stay alive.
    EXPECT_EQ(InitExpression(RawValue{doc->root().content[0]}), c.want) << c.init;
  }
  EXPECT_EQ(InitExpression(RawValue{}), std::nullopt);
}

}  // namespace
}  // namespace ot::authoring
