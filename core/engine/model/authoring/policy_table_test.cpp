/*
 * Checks the exact error lines, the recorded policy order and what a table holds after a failure.
 * Some tests decode a whole block of named tables, while others pass ReadPolicyTable a single
 * table node, the first child of the document root.
 */
#include "core/engine/model/authoring/policy_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"
#include "core/engine/model/authoring/test_util.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

using testing::ErrorLines;
using testing::Lines;

// Fixes the reader to DecodePolicyTables, so that a test gives only the text and its outputs.
Status DecodeBlock(const char* text, yaml::Document& doc, std::map<std::string, RawPolicyTable>& out) {
  return testing::DecodeBlock(text, doc, out, DecodePolicyTables);
}

TEST(PolicyTableReader, Messages) {
  struct Case {
    const char* text;
    Lines lines;
  };
  const Case cases[] = {
      {"appetite:\n  policies: {high: [[1, 2]]}\n  rows: 2\n", {"line 3: policy_table: unknown field \"rows\""}},
      {"appetite:\n  policy: {}\n  rows: 2\n",
       {"line 2: policy_table: unknown field \"policy\"", "line 3: policy_table: unknown field \"rows\""}},
      {"appetite:\n  rows: 2\n  policies: [[1, 2]]\n",
       {"line 2: policy_table: unknown field \"rows\"",
        "line 3: cannot unmarshal !!seq into map[string]authoring.RawProbabilityMatrix"}},
      {"appetite:\n  policies:\n    high: [[1, x]]\n", {"line 3: cannot unmarshal !!str `x` into float64"}},
      {"appetite: [1]\n", {"line 1: cannot unmarshal !!seq into authoring.RawPolicyTable"}},
      {"appetite:\n  policies:\n    high:\n    low: [[1]]\n", {}},
  };
  for (const Case& c : cases) {
    yaml::Document doc;
    // Fresh for each case, because the decode adds to what the map already holds.
    std::map<std::string, RawPolicyTable> out;
    EXPECT_EQ(ErrorLines(DecodeBlock(c.text, doc, out)), c.lines) << c.text;
  }
}

TEST(PolicyTableReader, KeepsPolicyOrder) {
  yaml::Document doc;
  std::map<std::string, RawPolicyTable> out;
  ASSERT_THAT(DecodeBlock("appetite:\n  policies:\n    high: [[0.2, 0.8]]\n    low: [[0.9, 0.1], [0.5, 0.5]]\n"
                          "    mid: [[1, 1]]\n",
                          doc, out),
              IsOk());
  const RawPolicyTable& table = out["appetite"];
  EXPECT_EQ(table.PolicyOrder(), (Lines{"high", "low", "mid"}));
  ASSERT_EQ(table.Policies.size(), 3u);
  EXPECT_EQ(table.Policies.at("low").Rows, (std::vector<std::vector<double>>{{0.9, 0.1}, {0.5, 0.5}}));
}

TEST(PolicyTableReader, UnknownKeyKeepsThePolicies) {
  Result<yaml::Document> doc = yaml::Parse("policies: {b: [[1]], a: [[2]]}\nfield: tier\n");
  ASSERT_TRUE(doc);
  RawPolicyTable table;
  EXPECT_EQ(ErrorLines(ReadPolicyTable(*doc->root().content[0], table)),
            Lines{"line 2: policy_table: unknown field \"field\""});
  // The text has b before a, while the map would iterate a, b, so this order can only come from
  // the node's keys.
  EXPECT_EQ(table.PolicyOrder(), (Lines{"b", "a"}));
  EXPECT_EQ(table.Policies.size(), 2u);
}

TEST(PolicyTableReader, FailureLeavesTheTableEmpty) {
  yaml::Document seed_doc;
  std::map<std::string, RawPolicyTable> seeded;
  ASSERT_THAT(DecodeBlock("t: {policies: {a: [[1]]}}\n", seed_doc, seeded), IsOk());
  // Starts from a filled table, so that the final comparison shows the old content was cleared.
  // The assertion below makes sure that the seed did hold an order.
  RawPolicyTable table = seeded["t"];
  ASSERT_FALSE(table.PolicyOrder().empty());
  // Policy a is good and b is not; the good one must not survive alone.
  Result<yaml::Document> doc = yaml::Parse("policies: {a: [[1]], b: [[x]]}\n");
  ASSERT_TRUE(doc);
  EXPECT_FALSE(ReadPolicyTable(*doc->root().content[0], table).ok());
  // The defaulted comparison includes the private order, so this covers the matrices and the order
  // at once.
  EXPECT_EQ(table, RawPolicyTable{});
}

TEST(PolicyTableReader, PoliciesNotAMappingRecordNoOrder) {
  // A key without a value is null: the read succeeds, but there are no policy names to record.
  Result<yaml::Document> doc = yaml::Parse("policies:\n");
  ASSERT_TRUE(doc);
  RawPolicyTable table;
  EXPECT_THAT(ReadPolicyTable(*doc->root().content[0], table), IsOk());
  EXPECT_TRUE(table.PolicyOrder().empty());
}

TEST(PolicyTableReader, JsonAndYamlDecodeAlike) {
  const char* yaml_text = "appetite:\n  policies:\n    low: [[0.9, 0.1]]\n    high: [[0.2, 0.8], [0.1, 0.9]]\n";
  const char* json_text = R"({"appetite": {"policies": {"low": [[0.9, 0.1]], "high": [[0.2, 0.8], [0.1, 0.9]]}}})";
  yaml::Document yaml_doc, json_doc;
  std::map<std::string, RawPolicyTable> from_yaml, from_json;
  ASSERT_THAT(DecodeBlock(yaml_text, yaml_doc, from_yaml), IsOk());
  ASSERT_THAT(DecodeBlock(json_text, json_doc, from_json), IsOk());
  // Equality covers the order as well as the matrices, so both texts must list low before high.
  // That is not the alphabetical order, which the map alone would give.
  EXPECT_EQ(from_yaml, from_json);
  EXPECT_EQ(from_json["appetite"].PolicyOrder(), (Lines{"low", "high"}));
}

}  // namespace
}  // namespace ot::authoring
