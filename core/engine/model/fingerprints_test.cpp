/*
 * Checks the fingerprint functions, the wording and order of the catalog comparison, and the
 * compact JSON that inline catalog entries are fingerprinted from. The expected texts are exact,
 * so a change to the JSON encoding or to a message fails here.
 */
#include "core/engine/model/fingerprints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/engine/model/catalog_json.h"

namespace ot::model {
namespace {

TEST(FingerprintTest, EmptyInput) {
  EXPECT_EQ(ConfigFingerprint(""), "e3b0c44298fc1c14");
  EXPECT_EQ(CatalogFingerprint(""), "e3b0c44298fc1c14");
}

TEST(FingerprintTest, CompareCatalogFingerprints) {
  using Table = std::map<std::string, std::string>;
  EXPECT_TRUE(CompareCatalogFingerprints({{"a", "x"}}, {{"a", "x"}}, "manifest", "config").empty());
  // The mismatch on "a" comes from the first pass and the missing "b" from the second, which fixes
  // their order.
  EXPECT_EQ(CompareCatalogFingerprints(Table{{"a", "x"}}, Table{{"a", "y"}, {"b", "z"}}, "manifest", "config"),
            (std::vector<std::string>{
                R"(catalog "a" fingerprint "x" in manifest does not match "y" in config)",
                R"(catalog "b" present in config but absent from manifest)",
            }));
  // "b" is listed before "a", yet "a" is reported first because the map sorts its names; "c",
  // known only to the second table, follows with the labels swapped.
  EXPECT_EQ(
      CompareCatalogFingerprints(Table{{"b", "1"}, {"a", "1"}}, Table{{"c", "1"}}, "checkpoint manifest", "scenario"),
      (std::vector<std::string>{
          R"(catalog "a" present in checkpoint manifest but absent from scenario)",
          R"(catalog "b" present in checkpoint manifest but absent from scenario)",
          R"(catalog "c" present in scenario but absent from checkpoint manifest)",
      }));
}

TEST(CatalogJSONTest, InlineEntriesWithEscapes) {
  const std::vector<JSONValue::Object> entries = {{
      {"sku", "A-1"},
      {"price", 2.5},
      {"name", "<b> & \xE2\x80\xA8\"q\"\\"},
  }};
  EXPECT_EQ(EncodeCompactJSON(JSONValue::Array{JSONValue(entries[0])}).value(),
            R"([{"name":"\u003cb\u003e \u0026 \u2028\"q\"\\","price":2.5,"sku":"A-1"}])");
  // The SHA-256 of exactly that text, computed independently.
  EXPECT_EQ(InlineCatalogFingerprint(entries).value(), "c8c360c9ccf28211");
}

TEST(CatalogJSONTest, NonFiniteFloatsFail) {
  struct Case {
    double value;
    std::string want;
  };
  for (const Case& c : {
           Case{std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
           Case{std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
           Case{-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
       }) {
    // The bad number sits inside an array in the second entry, so the error has to travel up
    // through nested values and past an entry that encodes well.
    const std::vector<JSONValue::Object> entries = {{{"ok", 1}}, {{"nested", JSONValue::Array{c.value}}}};
    auto print = InlineCatalogFingerprint(entries);
    ASSERT_FALSE(print.has_value());
    EXPECT_EQ(print.error().message(), c.want);
  }
}

}  // namespace
}  // namespace ot::model
