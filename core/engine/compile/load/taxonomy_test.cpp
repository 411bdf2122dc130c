/*
 * Exercises the taxonomy passes mostly from YAML text, through the same decoding and lowering
 * steps the helpers Lower and Finalize chain together. Tests then inspect the finished definitions
 * or compare findings as printed lines, so the order and wording of messages are part of what is
 * checked. Value registration and drawing order are tested on definitions built by hand, since
 * they need only a few members.
 */
#include "core/engine/compile/load/taxonomy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "base/yaml/parse.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

using ::ot::testing::IsOk;

using ::testing::ElementsAre;
using testing::FindingLines;
using ::testing::IsEmpty;

// The compiled (not yet finalised) taxonomies of a `taxonomy` block written as YAML.
std::map<std::string, model::TaxonomyDefinition> Lower(const char* block) {
  Result<yaml::Document> doc = yaml::Parse(block);
  // A failed parse is recorded but does not stop the helper, so the block passed in has to be
  // valid YAML.
  EXPECT_TRUE(doc.has_value()) << block;
  std::map<std::string, authoring::TaxonomyDefinition> authored;
  Status decoded = authoring::DecodeTaxonomies(doc->root(), authored);
  EXPECT_TRUE(decoded.ok()) << decoded.error().message();
  return LowerTaxonomy(authored);  // keeps nothing that points into the document
}

// What one FinalizeTaxonomy run leaves behind: the changed config, the infos and the joined
// errors.
struct Finalized {
  model::Config cfg;
  issue::Warnings warnings;
  std::optional<Error> err;
};

// Makes no assertion about `err`, because some tests expect errors; each caller checks it.
void Finalize(const char* block, std::vector<std::string> declared, Finalized& out) {
  out.cfg.Taxonomy = Lower(block);
  out.err = FinalizeTaxonomy(out.cfg, declared, out.warnings);
}

TEST(TaxonomyFinalize, OrdersNamesAndFillsValuesAndSamplingTables) {
  Finalized f;
  // The declared list names an unknown taxonomy, repeats one and omits colour, which covers the
  // three ways it can differ from the definitions.
  Finalize(R"(
region:
  distribution: {south: 0.25, north: 0.75}
colour:
  options: [red, blue]
size:
  weights: {small: 1, large: 3}
)",
           {"size", "ghost", "region", "size"}, f);
  ASSERT_FALSE(f.err.has_value()) << f.err->message();
  EXPECT_THAT(f.warnings, IsEmpty());
  EXPECT_THAT(f.cfg.TaxonomyNames, ElementsAre("size", "region", "colour"));
  // Colour is not declared, so it follows size (0) and region (1).
  EXPECT_EQ(f.cfg.TaxonomyIdxByName.at("colour"), 2);

  const model::TaxonomyDefinition& region = f.cfg.Taxonomy.at("region");
  EXPECT_EQ(region.Name, "region");
  EXPECT_EQ(region.Idx, 1);
  EXPECT_THAT(region.Values, ElementsAre("south", "north"));  // authored order, not sorted
  EXPECT_EQ(region.ValueIndex.at("north"), 1);
  // Keys are positions in Values, and Cum holds running sums: 0.25 for south, then 0.25 + 0.75 = 1
  // for north.
  EXPECT_THAT(region.DistTable.Keys, ElementsAre(0, 1));
  EXPECT_THAT(region.DistTable.Cum, ElementsAre(0.25, 1.0));

  EXPECT_THAT(f.cfg.Taxonomy.at("colour").Values, ElementsAre("red", "blue"));
  // Draw weights are not scaled to 1, so the running sums of 1 and 3 are 1 and 4.
  EXPECT_THAT(f.cfg.Taxonomy.at("size").WeightsTable.Cum, ElementsAre(1, 4));
  EXPECT_THAT(ValidateTaxonomyCompleteness(f.cfg.Taxonomy), IsOk());
}

TEST(TaxonomyFinalize, LookupValuesArePlainValuesOfTheTaxonomyAndTheirKeysAreNot) {
  Finalized f;
  Finalize(R"(
region: {options: [south, north]}
climate:
  dependency: region
  lookups: {south: warm, north: 3}
)",
           {}, f);
  ASSERT_FALSE(f.err.has_value()) << f.err->message();
  const model::TaxonomyDefinition& climate = f.cfg.Taxonomy.at("climate");
  // Lookups keep their scalar type, text here and an integer below, while Values holds both as
  // text.
  EXPECT_EQ(climate.Lookups.at("south"), model::PlainValue{std::string("warm")});
  EXPECT_EQ(climate.Lookups.at("north"), model::PlainValue{int64_t{3}});
  EXPECT_THAT(climate.LookupKeyOrder, ElementsAre("south", "north"));
  // RegisterTaxonomyValues does not read Lookups, so these values can only arrive through the
  // value order recorded when the block was decoded.
  EXPECT_THAT(climate.Values, ElementsAre("warm", "3"));
}

TEST(TaxonomyRegisterValues, AuthoredOrderThenOptionsThenOtherKeysAscending) {
  model::TaxonomyDefinition def{
      .Distribution = {{"z", 0.5}, {"a", 0.5}},
      .ConditionalDistributions = {{"p", {{"y", 1}}}},
      .Weights = {{"m", 1}, {"b", 1}},
      .Lookups = {{"parent-only", std::string("c")}},
      .Options = {"c", "b"},
      .ValueOrder = {"b"},
  };
  RegisterTaxonomyValues(def);
  // The recorded order gives b and the options add c, their own b being a repeat. The remaining
  // keys a, b, m, y, z follow sorted, again without b. Neither the parent key p nor parent-only
  // appears.
  EXPECT_THAT(def.Values, ElementsAre("b", "c", "a", "m", "y", "z"));
  EXPECT_EQ(def.ValueIndex.size(), def.Values.size());
  EXPECT_EQ(def.ValueIndex.at("y"), 4);
}

TEST(TaxonomyNormalize, RowsAreNormalisedWithInfosWhenVisiblyReshaped) {
  struct Case {
    const char* distribution;
    std::vector<std::string> infos;
    double x, y;  // normalised weights
  };
  // In these cases a row summing to less than 1 gives the shortfall to one entry and leaves the
  // other alone: 0.5 and 0.3 become 0.7 and 0.3, not 0.625 and 0.375. A row summing to more is
  // divided: 1 and 1 become 0.5 each. The row {x: 1, y: 0} also has a single possible outcome but
  // needs no reshaping, so it expects no info.
  const Case cases[] = {
      {"{x: 0.5, y: 0.3}",
       {"C0302 taxonomy \"t\" | taxonomy \"t\" distribution: weights sum to 0.8, so renormalizing them to 1.0 "
        "materially reshapes the distribution"},
       0.7,
       0.3},
      {"{x: 0.6, y: 0}",
       {"C0302 taxonomy \"t\" | taxonomy \"t\" distribution: weights sum to 0.6, so renormalizing them to 1.0 "
        "materially reshapes the distribution",
        "C0303 taxonomy \"t\" | taxonomy \"t\" distribution: only one outcome carries weight, so the distribution "
        "always selects it"},
       1,
       0},
      {"{x: 1, y: 0}", {}, 1, 0},
      {"{x: 0.995, y: 0.004}", {}, 0.996, 0.004},  // within 0.01 of 1, still normalised
      {"{y: 1, x: 1}",
       {"C0302 taxonomy \"t\" | taxonomy \"t\" distribution: weights sum to 2, so renormalizing "
        "them to 1.0 materially reshapes the distribution"},
       0.5,
       0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distribution);
    Finalized f;
    Finalize((std::string("t:\n  distribution: ") + c.distribution + "\n").c_str(), {}, f);
    ASSERT_FALSE(f.err.has_value()) << f.err->message();
    EXPECT_EQ(FindingLines(f.warnings), c.infos);
    const model::TaxonomyDefinition& t = f.cfg.Taxonomy.at("t");
    EXPECT_DOUBLE_EQ(t.Distribution.at("x"), c.x);
    EXPECT_DOUBLE_EQ(t.Distribution.at("y"), c.y);
    // Lowering the same text again gives the untouched weights to compare with, which shows the
    // copy was taken before normalising.
    EXPECT_EQ(t.AuthoredDistribution,
              Lower((std::string("t:\n  distribution: ") + c.distribution).c_str()).at("t").Distribution);
  }
}

TEST(TaxonomyNormalize, NegativeWeightsAndProbabilitiesAreC0301AndDoNotStopOtherTaxonomies) {
  Finalized f;
  // No names are declared, so taxonomies are processed in ascending order, child, dist, root, and
  // the errors below follow it.
  Finalize(R"(
root:
  weights: {a: 2, b: -1, c: -3}
child:
  dependency: root
  weights: {x: -1}
  nested_distributions:
    a: {u: 0.5, v: -0.5}
    b: {u: 0.2, v: 0.2}
    c: {u: 1}
dist:
  distribution: {b: 0.5, a: -0.25}
)",
           {}, f);
  // In dist the negative entry is number 1 because positions follow the authored order b, a;
  // sorted keys would make it 0. Child's own weight of -1 raises nothing since child has a
  // dependency, and root's c stays unreported after b.
  EXPECT_THAT(
      FindingLines(f.err),
      ElementsAre("C0301 taxonomy \"child\" | taxonomy \"child\" conditional distribution \"a\": entry 1 is negative "
                  "(-0.5); probabilities must be >= 0",
                  "C0301 taxonomy \"dist\" | taxonomy \"dist\" distribution: entry 1 is negative (-0.25); "
                  "probabilities must be >= 0",
                  "C0301 taxonomy \"root\" | taxonomy \"root\" weights: weight for \"b\" is negative (-1); weights "
                  "must be >= 0"));
  // Row b is the only one with an info: row a is negative and stops before the sum is looked at,
  // and row c already sums to 1.
  EXPECT_THAT(FindingLines(f.warnings),
              ElementsAre("C0302 taxonomy \"child\" | taxonomy \"child\" conditional distribution \"b\": weights sum "
                          "to 0.4, so renormalizing them to 1.0 materially reshapes the distribution"));
  const model::TaxonomyDefinition& child = f.cfg.Taxonomy.at("child");
  EXPECT_EQ(child.ConditionalDistributions.at("a"), (model::CategoricalDistribution{{"u", 0.5}, {"v", -0.5}}));
  // The row sums to 0.4, and the missing 0.6 goes to u: 0.2 + 0.6 = 0.8.
  EXPECT_DOUBLE_EQ(child.ConditionalDistributions.at("b").at("u"), 0.8);
  EXPECT_EQ(child.AuthoredConditionalDistributions.at("b"), (model::CategoricalDistribution{{"u", 0.2}, {"v", 0.2}}));
  EXPECT_THAT(child.ConditionalTable.at("c").Keys, ElementsAre(0));  // tables are built for every taxonomy
}

TEST(TaxonomyCompleteness, ReportsEveryGapOfEveryTaxonomy) {
  Finalized f;
  Finalize(R"(
region: {options: [north, south, east]}
climate:
  dependency: region
  nested_distributions:
    west: {warm: 1}
    north: {cold: 1}
  lookups: {south: warm, mars: cold, north: cold}
empty: {type: categorical}
orphan: {dependency: ghost, options: [x]}
)",
           {}, f);
  // Gaps, unknown parents and a missing strategy do not fail finalising; they surface only in the
  // completeness check.
  ASSERT_FALSE(f.err.has_value()) << f.err->message();
  // Findings are grouped by taxonomy name in ascending order, with nested distributions before
  // lookups inside climate. Orphan has options, so it gets K1102 without K1101.
  EXPECT_THAT(
      FindingLines(ValidateTaxonomyCompleteness(f.cfg.Taxonomy)),
      ElementsAre(
          "K1103 taxonomy \"climate\" | taxonomy \"climate\": missing conditional distribution for parent value "
          "\"south\" (from \"region\")",
          "K1103 taxonomy \"climate\" | taxonomy \"climate\": missing conditional distribution for parent value "
          "\"east\" (from \"region\")",
          "K1104 taxonomy \"climate\" | taxonomy \"climate\": conditional distribution key \"west\" is not a value of "
          "parent \"region\"",
          "K1105 taxonomy \"climate\" | taxonomy \"climate\": missing lookup for parent value \"east\" (from "
          "\"region\")",
          "K1106 taxonomy \"climate\" | taxonomy \"climate\": lookup key \"mars\" is not a value of parent \"region\"",
          "K1101 taxonomy \"empty\" | taxonomy \"empty\": no sampling strategy defined",
          "K1102 taxonomy \"orphan\" | taxonomy \"orphan\": dependency \"ghost\" not found"));
}

TEST(TaxonomyOrder, ParentsComeBeforeTheirDependentsAndCyclesAreK1107) {
  struct Case {
    // Maps each taxonomy to its parent; an empty string marks a root.
    std::map<std::string, std::string> dependencies;
    std::vector<std::string> order;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {{{"C", "A"}, {"B", "A"}, {"A", ""}}, {"A", "B", "C"}, {}},
      {{{"z", ""}, {"b", "z"}, {"a", ""}}, {"a", "z", "b"}, {}},   // roots first, ascending
      {{{"a", ""}, {"b", "c"}, {"c", "a"}}, {"a", "c", "b"}, {}},  // b waits a sweep for c
      {{{"x", "ghost"}}, {"x"}, {}},                               // unknown parent: a root
      {{{"x", "x"}}, {}, {"K1107 taxonomy \"x\" | circular taxonomy dependency involving: x"}},
      {{{"A", "B"}, {"B", "A"}, {"C", "A"}, {"D", ""}},
       {},
       {"K1107 taxonomy \"A\" | circular taxonomy dependency involving: A, B, C"}},
  };
  for (const Case& c : cases) {
    std::map<std::string, model::TaxonomyDefinition> taxonomies;
    // Dependency is the only member set, because TaxonomyOrder reads nothing else and needs no
    // finalised definitions.
    for (const auto& [name, dependency] : c.dependencies) taxonomies[name].Dependency = dependency;
    auto [order, err] = TaxonomyOrder(taxonomies);
    // A cycle empties the whole order: in the last case D is a root that could be placed, yet it
    // is not returned either.
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(FindingLines(err), c.findings);
  }
}

}  // namespace
}  // namespace ot::load
