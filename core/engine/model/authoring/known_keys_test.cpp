/*
 * Checks the key sets against yaml::CheckKnownFields. For each set the loop builds a mapping from
 * its keys plus a made-up one, parses it and compares the reported lines. A new set is covered
 * once it has a row in the table.
 */
#include "core/engine/model/authoring/known_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/yaml/parse.h"
#include "base/yaml/readers.h"
#include "base/yaml/type_errors.h"

namespace ot::authoring {
namespace {

// A mapping with every accepted key and one more is reported for that one key only, under the
// set's label.
TEST(KnownKeys, EachSetAcceptsItsKeysAndLabelsTheRest) {
  struct Case {
    std::string_view label;
    // A span lets arrays of different lengths share one table.
    std::span<const std::string_view> keys;
  };
  const Case cases[] = {
      {kTaxonomyLabel, kTaxonomyKeys},
      {kDwellLabel, kDwellKeys},
      {kReferenceLabel, kReferenceKeys},
      {kWhereLabel, kWhereKeys},
      {kFieldValueLabel, kFieldValueKeys},
      {kActionLabel, kActionKeys},
      {kReferenceSpecLabel, kReferenceSpecKeys},
      {kCatalogLabel, kCatalogKeys},
      {kPolicyTableLabel, kPolicyTableKeys},
      {kEnvironmentLabel, kEnvironmentKeys},
      {kNodesLabel, kNodesKeys},
      {kEdgesLabel, kEdgesKeys},
      {kEdgeAttributeLabel, kEdgeAttributeKeys},
      {kEnvironmentRuleLabel, kEnvironmentRuleKeys},
      {kLayerLabel, kLayerKeys},
      {kMapLabel, kMapKeys},
  };
  for (const Case& c : cases) {
    // The set drops repeats, so the sizes agree only when no key is listed twice.
    std::set<std::string_view> distinct(c.keys.begin(), c.keys.end());
    EXPECT_EQ(distinct.size(), c.keys.size()) << c.label << ": a key is listed twice";

    std::string text;
    for (std::string_view key : c.keys) text += std::string(key) + ": 1\n";
    text += "zz_unknown: 1\n";
    Result<yaml::Document> doc = yaml::Parse(text);
    ASSERT_TRUE(doc) << c.label;
    Status r = yaml::CheckKnownFields(*doc->root().content[0], c.label, c.keys);
    ASSERT_FALSE(r.ok()) << c.label;
    const yaml::TypeErrors* errors = yaml::AsTypeErrors(r.error());
    ASSERT_NE(errors, nullptr) << c.label;
    // Comparing the whole list also proves that no accepted key was reported.
    EXPECT_EQ(errors->lines, (std::vector<std::string>{"line " + std::to_string(c.keys.size() + 1) + ": " +
                                                       std::string(c.label) + ": unknown field \"zz_unknown\""}));
  }
}

TEST(KnownKeys, ActionHasItsTypeAndThirtyOneKeys) {
  EXPECT_EQ(kActionKeys.front(), "type");
  // The count is "type" plus 31 others, so adding or removing an action key means changing it
  // here.
  EXPECT_EQ(kActionKeys.size(), 32u);
}

}  // namespace
}  // namespace ot::authoring
