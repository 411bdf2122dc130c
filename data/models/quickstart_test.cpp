/*
 * Fixes the JSON form of the quickstart records by comparing whole strings, so key order, omitted
 * members and escaping all count. Plans and packages are written, read back and written again, and
 * bad input is checked for its message and for leaving the destination alone.
 */
#include "data/models/quickstart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::models {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

TEST(QuickstartJSON, EmptyMembersAreLeftOut) {
  QuickstartPlan plan;
  plan.Name = "shop";
  EXPECT_EQ(*jsonrecord::Marshal(plan), R"({"name":"shop"})");
  EXPECT_EQ(*jsonrecord::Marshal(QuickstartPlan{}), "{}");

  QuickstartEntityPlan entity;
  entity.Name = "customer";
  EXPECT_EQ(*jsonrecord::Marshal(entity), R"({"name":"customer"})");
  plan.Entities.push_back(entity);
  EXPECT_EQ(*jsonrecord::Marshal(plan), R"({"name":"shop","entities":[{"name":"customer"}]})");
}

TEST(QuickstartJSON, PackageAlwaysWritesConfigAndDiagram) {
  EXPECT_EQ(*jsonrecord::Marshal(QuickstartPackage{}), R"({"name":"","config_yaml":"","diagram":{}})");

  QuickstartPackage pkg;
  pkg.Name = "shop";
  pkg.ConfigYAML = "name: shop\n";
  // The length 2 is needed because the text starts with a zero byte, which would otherwise end it
  // at once. The bytes 00 FF become "AP8=".
  pkg.Docs = {QuickstartFile{"docs/a.md", std::string("\x00\xff", 2)}};
  pkg.Diagram.Machines = {QuickstartDiagramMachine{"customer", {"idle"}, {{"idle", "busy", "go"}}}};
  const std::string text = *jsonrecord::Marshal(pkg);
  EXPECT_EQ(text, R"({"name":"shop","config_yaml":"bmFtZTogc2hvcAo=","docs":[{"rel_path":"docs/a.md","data":"AP8="}],)"
                  R"("diagram":{"machines":[{"name":"customer","states":["idle"],)"
                  R"("edges":[{"from":"idle","to":"busy","event":"go"}]}]}})");
  QuickstartPackage back;
  ASSERT_THAT(jsonrecord::Unmarshal(text, back), IsOk());
  EXPECT_EQ(back.ConfigYAML, pkg.ConfigYAML);
  EXPECT_EQ(back.Docs.at(0).Data, pkg.Docs[0].Data);
  // Writing the record that was read gives the same text, so nothing was lost on the way.
  EXPECT_EQ(*jsonrecord::Marshal(back), text);

  // "!" is outside the Base64 alphabet; the message names the key but does not repeat the value.
  EXPECT_THAT(jsonrecord::Unmarshal(R"({"config_yaml":"bm!="})", back),
              StatusIs("config_yaml: want Base64 text"));
}

TEST(QuickstartJSON, AnyValuesSurviveAndMapKeysAreSorted) {
  // The keys are given out of order on purpose: z before a, b before a, y before x. The list
  // [1,2.5,"x"] must keep its order.
  const std::string text =
      R"({"name":"shop","entities":[{"name":"c","seed":20,"fields":[)"
      R"({"name":"tier","init":{"z":[1,2.5,"x"],"a":{"deep":true}}},{"name":"n","init":7}]}],)"
      R"("taxonomies":[{"name":"t","distribution":{"b":0.75,"a":0.25},"lookups":{"y":"2","x":"1"}}]})";
  QuickstartPlan plan;
  ASSERT_THAT(jsonrecord::Unmarshal(text, plan), IsOk());
  EXPECT_EQ(plan.Entities.at(0).Seed, 20);
  // The numbers in init are held as floats, yet 1 and 7 are written without a fraction.
  EXPECT_EQ(*jsonrecord::Marshal(plan),
            R"({"name":"shop","entities":[{"name":"c","seed":20,"fields":[)"
            R"({"name":"tier","init":{"a":{"deep":true},"z":[1,2.5,"x"]}},{"name":"n","init":7}]}],)"
            R"("taxonomies":[{"name":"t","distribution":{"a":0.25,"b":0.75},"lookups":{"x":"1","y":"2"}}]})");
}

TEST(QuickstartJSON, ModelRepliesOfTheWrongShapeFailWithoutPartialResults) {
  struct Case {
    const char* json;
    std::string want;
  };
  // Paths join the keys with dots and carry no list index, as in entities.seed.
  const Case cases[] = {
      {R"({"entities":[{"name":"c","seed":1.5}]})",
       "entities.seed: want an integer, got the number 1.5"},
      {R"({"entities":[{"name":"c","states":[{"name":"s","stay":"long"}]}]})",
       "entities.states.stay: want a number, got a string"},
      {R"({"name":["x"]})",
       "name: want a string, got a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    QuickstartPlan plan;
    // The first two cases fail deep inside entities, so a reader that filled the plan as it went
    // would leave an entity behind.
    plan.Name = "kept";
    EXPECT_THAT(jsonrecord::Unmarshal(c.json, plan), StatusIs(c.want));
    EXPECT_EQ(plan.Name, "kept");
    EXPECT_TRUE(plan.Entities.empty());
  }
  QuickstartPlan plan;
  // A lone E9 byte is not valid UTF-8, and the reader refuses it outright.
  EXPECT_THAT(jsonrecord::Unmarshal("{\"name\":\"caf\xe9\"}", plan), StatusIs(::testing::StartsWith("json: ")));
}

TEST(QuickstartJSON, InvalidTextInRecordsIsWrittenWithReplacementCharacters) {
  QuickstartPlan plan;
  plan.Name = "caf\xe9<";
  EXPECT_EQ(*jsonrecord::Marshal(plan), R"({"name":"caf\ufffd\u003c"})");
}

}  // namespace
}  // namespace ot::models
