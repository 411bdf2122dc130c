/*
 * Exercises the taxonomy reader from YAML or JSON text to its error lines, integer weights and
 * recorded orders. Tests of whole blocks go through DecodeBlock and DecodeTaxonomies, while those
 * that look at what one call leaves in its output pass a mapping straight to ReadTaxonomy. The
 * yaml::Document stays in the test body because the decoded lookups point into its nodes, so it
 * has to live as long as the definitions are used.
 */
#include "core/engine/model/authoring/taxonomy.h"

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

// Binds the shared helper to DecodeTaxonomies. `doc` has to outlive the use of `out`.
Status DecodeBlock(const char* text, yaml::Document& doc, std::map<std::string, TaxonomyDefinition>& out) {
  return testing::DecodeBlock(text, doc, out, DecodeTaxonomies);
}

TEST(TaxonomyReader, Messages) {
  struct Case {
    const char* text;
    Lines lines;
  };
  const Case cases[] = {
      {"climate:\n  options: [a]\n  colour: red\n", {"line 3: taxonomy: unknown field \"colour\""}},
      {"climate:\n  name: climate\n  options: [a]\n", {"line 2: taxonomy: unknown field \"name\""}},
      {"climate:\n  distribution: {a: x}\n  colour: red\n",
       {"line 3: taxonomy: unknown field \"colour\"", "line 2: cannot unmarshal !!str `x` into float64"}},
      {"climate:\n  nested_distributions: {north: [a]}\n", {"line 2: cannot unmarshal !!seq into map[string]float64"}},
      {"climate:\n  options: a\n", {"line 2: cannot unmarshal !!str `a` into []string"}},
      {"climate: [a, b]\n", {"line 1: cannot unmarshal !!seq into authoring.TaxonomyDefinition"}},
      {"a: {colour: 1}\nb: {options: x, size: 2}\n",
       {"line 1: taxonomy: unknown field \"colour\"", "line 2: taxonomy: unknown field \"size\"",
        "line 2: cannot unmarshal !!str `x` into []string"}},
      {"climate:\n  weights: {a: 1, b: [2], c: ~, d: yes}\n  lookups: {x: [1], y: {z: 2}}\n", {}},
      // Infinities and NaN would poison the sampling tables built from these numbers.
      {"climate:\n  distribution: {a: .inf, b: 0.5, c: .nan}\n  weights: {a: 1e400, b: 2}\n"
       "  nested_distributions: {north: {a: -.inf}}\n  colour: red\n",
       {"line 5: taxonomy: unknown field \"colour\"",
        "line 2: taxonomy distribution: the value for \"a\" is +Inf, not a finite number",
        "line 2: taxonomy distribution: the value for \"c\" is NaN, not a finite number",
        "line 4: taxonomy nested distribution: the value for \"a\" is -Inf, not a finite number",
        "line 3: taxonomy weights: the value for \"a\" is +Inf, not a finite number"}},
      {"climate:\n  distribution:\n    <<: {x: .nan}\n    b: 1\n",
       {"line 3: taxonomy distribution: the value for \"x\" is NaN, not a finite number"}},
  };
  for (const Case& c : cases) {
    // Fresh for each case, since DecodeTaxonomies adds to the map it is given.
    yaml::Document doc;
    std::map<std::string, TaxonomyDefinition> out;
    EXPECT_EQ(ErrorLines(DecodeBlock(c.text, doc, out)), c.lines) << c.text;
  }
}

TEST(TaxonomyReader, UnknownKeyStillDecodes) {
  Result<yaml::Document> doc = yaml::Parse("dependency: region\ncolour: red\nlookups: {north: cold}\n");
  ASSERT_TRUE(doc);
  TaxonomyDefinition def;
  // The root is the document node; its first child is the mapping that ReadTaxonomy expects.
  EXPECT_EQ(ErrorLines(ReadTaxonomy(*doc->root().content[0], def)),
            Lines{"line 2: taxonomy: unknown field \"colour\""});
  EXPECT_EQ(def.Dependency, "region");
  EXPECT_EQ(def.LookupKeyOrder(), Lines{"north"});
  // A lookup contributes its value, `cold`, and not its key, `north`.
  EXPECT_EQ(def.ValueOrder(), Lines{"cold"});
}

TEST(TaxonomyReader, ValueThatDoesNotDecodeLeavesTheDefinition) {
  Result<yaml::Document> doc = yaml::Parse("type: kind\ndistribution: {a: x}\n");
  ASSERT_TRUE(doc);
  TaxonomyDefinition def;
  // `type: kind` decodes by itself, so finding "before" afterwards shows that no part of a failed
  // definition is copied out.
  def.Type = "before";
  EXPECT_FALSE(ReadTaxonomy(*doc->root().content[0], def).ok());
  EXPECT_EQ(def.Type, "before");
}

TEST(TaxonomyReader, WeightsBecomeIntegers) {
  yaml::Document doc;
  std::map<std::string, TaxonomyDefinition> out;
  ASSERT_THAT(DecodeBlock("t:\n  weights: {a: 3, b: 2.9, c: x, d: -2.9, e: ~, f: [1], g: true, h: 1e30}\n", doc, out),
              IsOk());
  // 2.9 and -2.9 both lose their fraction toward zero, and 1e30 is finite but too large for int64.
  // Strings, nulls, lists and booleans count as 0, yet each key keeps its entry.
  EXPECT_EQ(out["t"].Weights, (std::map<std::string, int64_t>{
                                  {"a", 3}, {"b", 2}, {"c", 0}, {"d", -2}, {"e", 0}, {"f", 0}, {"g", 0}, {"h", 0}}));
  EXPECT_EQ(out["t"].WeightsKeyOrder(), (Lines{"a", "b", "c", "d", "e", "f", "g", "h"}));
}

TEST(TaxonomyReader, ValueOrderTakesDistributionThenLookupValues) {
  yaml::Document doc;
  std::map<std::string, TaxonomyDefinition> out;
  ASSERT_THAT(DecodeBlock("climate:\n  dependency: region\n  lookups: {north: cold, south: warm}\n"
                          "  distribution: {warm: 0.5, hot: 0.5}\n",
                          doc, out),
              IsOk());
  const TaxonomyDefinition& def = out["climate"];
  // `lookups` is written first, but the distribution's keys lead. The `warm` from the lookups is a
  // repeat and adds nothing.
  EXPECT_EQ(def.ValueOrder(), (Lines{"warm", "hot", "cold"}));
  EXPECT_EQ(def.DistributionKeyOrder(), (Lines{"warm", "hot"}));
  EXPECT_EQ(def.LookupKeyOrder(), (Lines{"north", "south"}));
  // The map sorts `hot` before `warm`, which is why the written order is recorded separately.
  EXPECT_EQ(def.Distribution, (std::map<std::string, double>{{"hot", 0.5}, {"warm", 0.5}}));
  ASSERT_EQ(def.Lookups.size(), 2u);
  EXPECT_EQ(def.Lookups.at("north").node->value, "cold");
}

TEST(TaxonomyReader, RecordsEveryOrderInAuthoredSequence) {
  yaml::Document doc;
  std::map<std::string, TaxonomyDefinition> out;
  ASSERT_THAT(DecodeBlock(R"(size:
  dependency: kind
  weights: {zz: 1, big: 2}
  nested_distributions:
    tree: {tall: 0.5, short: 0.5}
    bush: ~
    moss: {}
    fern: {short: 1, tiny: 0}
  distribution: {mid: 1}
  lookups: {a: zz, b: [x], c: ~, d: 7}
  options: [huge]
)",
                          doc, out),
              IsOk());
  // The distribution gives mid, `tree` gives tall and short, and `fern` adds only tiny because
  // short is taken. The lookups give zz and 7, skipping the list and the null, which leaves only
  // big for the weights.
  const TaxonomyDefinition& def = out["size"];
  // distribution keys, nested keys, lookup values, weights keys; options are not part of it
  EXPECT_EQ(def.ValueOrder(), (Lines{"mid", "tall", "short", "tiny", "zz", "7", "big"}));
  EXPECT_EQ(def.ConditionalKeyOrder(), (Lines{"tree", "bush", "moss", "fern"}));
  // `bush` is null and `moss` is empty, so both are missing here although they are listed among
  // the conditional keys.
  EXPECT_EQ(def.NestedValueOrder(),
            (std::map<std::string, Lines>{{"tree", {"tall", "short"}}, {"fern", {"short", "tiny"}}}));
  EXPECT_EQ(def.WeightsKeyOrder(), (Lines{"zz", "big"}));
  EXPECT_EQ(def.LookupKeyOrder(), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(def.Options, Lines{"huge"});
}

TEST(TaxonomyReader, NestedListIsAnErrorAndContributesNoOrder) {
  Result<yaml::Document> doc = yaml::Parse("options: [a]\nnested_distributions: {north: [0.5]}\n");
  ASSERT_TRUE(doc);
  TaxonomyDefinition def;
  EXPECT_FALSE(ReadTaxonomy(*doc->root().content[0], def).ok());
  // The decode fails before any order is collected, so even the valid part of the text leaves no
  // trace.
  EXPECT_TRUE(def.ValueOrder().empty());
  EXPECT_TRUE(def.NestedValueOrder().empty());
}

TEST(TaxonomyReader, OrdersFollowAliases) {
  yaml::Document doc;
  std::map<std::string, TaxonomyDefinition> out;
  ASSERT_THAT(DecodeBlock("a: {distribution: &d {x: 0.5, y: 0.5}}\nb: {weights: *d}\n", doc, out), IsOk());
  // `*d` stands for the distribution mapping of `a`, so its keys are read through the alias.
  EXPECT_EQ(out["b"].ValueOrder(), (Lines{"x", "y"}));
  EXPECT_EQ(out["b"].WeightsKeyOrder(), (Lines{"x", "y"}));
  // 0.5 truncates to 0.
  EXPECT_EQ(out["b"].Weights, (std::map<std::string, int64_t>{{"x", 0}, {"y", 0}}));
}

TEST(TaxonomyReader, JsonAndYamlDecodeAlike) {
  const char* yaml_text = R"(climate:
  dependency: region
  type: weather
  distribution: {warm: 0.7, hot: 0.3}
  nested_distributions:
    north: {cold: 1}
  weights: {warm: 3, hot: 2.5}
  lookups: {north: cold, south: 4}
  options: [storm]
)";
  const char* json_text = R"({"climate": {"dependency": "region", "type": "weather",
  "distribution": {"warm": 0.7, "hot": 0.3}, "nested_distributions": {"north": {"cold": 1}},
  "weights": {"warm": 3, "hot": 2.5}, "lookups": {"north": "cold", "south": 4}, "options": ["storm"]}})";
  yaml::Document yaml_doc, json_doc;
  std::map<std::string, TaxonomyDefinition> from_yaml, from_json;
  ASSERT_THAT(DecodeBlock(yaml_text, yaml_doc, from_yaml), IsOk());
  ASSERT_THAT(DecodeBlock(json_text, json_doc, from_json), IsOk());
  // The defaulted comparison covers the private order vectors too, so both forms must record the
  // same sequences.
  EXPECT_EQ(from_yaml, from_json);
  // `cold` comes from the nested distribution, before the lookups repeat it. `storm` is only an
  // option and stays out.
  EXPECT_EQ(from_yaml["climate"].ValueOrder(), (Lines{"warm", "hot", "cold", "4"}));
  // the lookups compare by value: a different value is a different record
  std::map<std::string, TaxonomyDefinition> other;
  yaml::Document other_doc;
  std::string changed = yaml_text;
  // 8 is the length of `south: 4`, so a single lookup value changes.
  changed.replace(changed.find("south: 4"), 8, "south: 5");
  ASSERT_THAT(DecodeBlock(changed.c_str(), other_doc, other), IsOk());
  EXPECT_NE(from_yaml, other);
}

TEST(TaxonomyReader, NullBlockDecodesEmpty) {
  yaml::Document doc;
  std::map<std::string, TaxonomyDefinition> out;
  ASSERT_THAT(DecodeBlock("climate:\n", doc, out), IsOk());
  // A null value still creates the entry, holding a default definition.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out["climate"], TaxonomyDefinition{});
}

}  // namespace
}  // namespace ot::authoring
