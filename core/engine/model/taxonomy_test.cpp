/*
 * Checks how string-keyed weights become sampling tables and how a draw is turned into a value
 * index. The cases fill a TaxonomyDefinition, call BuildSamplingTables and read back Keys, which
 * hold positions in Values, and Cum, which holds the running sums at the same places. Picks then
 * search those sums for the draw. The later cases pin picks on a seeded generator and resolve an
 * index back to its text through a Config.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/random/random.h"
#include "base/testing/status_matchers.h"
#include "core/engine/model/config.h"
#include "core/engine/model/distribution.h"
#include "core/engine/model/field.h"
#include "core/engine/model/taxonomy.h"

namespace ot::model {
namespace {

using ::ot::testing::IsOk;

using random::Pcg;

TEST(DistTable, BuildsSumsInValueOrderAndPicksFirstSumAboveDraw) {
  TaxonomyDefinition t{.Name = "t", .Distribution = {{"c", 0.5}, {"a", 0.5}, {"b", 0}}, .Values = {"a", "b", "c"}};
  ASSERT_THAT(t.BuildSamplingTables(), IsOk());
  // Keys follow the order of Values, not the order in which the weights are written: c is listed
  // first but comes out as index 2. The zero weight of b gets no entry.
  EXPECT_EQ(t.DistTable.Keys, (std::vector<ValueIdx>{0, 2}));
  EXPECT_EQ(t.DistTable.Cum, (std::vector<double>{0.5, 1.0}));
  struct Case {
    double r;
    ValueIdx want;
  };
  // The comparison is strict: 0.49 is below the first sum and gives a, while 0.5 is not below
  // itself and moves on to c. Draws of 1.0 and 7 have no sum above them and fall back to the last
  // key; -1 gives the first.
  const Case cases[] = {{0, 0}, {0.49, 0}, {0.5, 2}, {0.99, 2}, {1.0, 2}, {7, 2}, {-1, 0}};
  for (const Case& c : cases) EXPECT_EQ(t.DistTable.Pick(c.r), c.want) << c.r;
}

TEST(DistTable, SkipsNonPositiveWeights) {
  auto table = BuildDistTable({"a", "b", "c", "d"}, {{"a", -1}, {"b", 0.25}, {"c", 0}, {"d", 0.75}});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->Keys, (std::vector<ValueIdx>{1, 3}));
  // The -1 of a is left out of the running sum too, so b starts at 0.25 and not at -0.75.
  EXPECT_EQ(table->Cum, (std::vector<double>{0.25, 1.0}));
}

TEST(WeightsTable, KeepsZeroWeightsAndPicksOnIntegerSums) {
  TaxonomyDefinition t{.Name = "t", .Weights = {{"a", 0}, {"b", 3}}, .Values = {"a", "b"}};
  ASSERT_THAT(t.BuildSamplingTables(), IsOk());
  EXPECT_EQ(t.WeightsTable.Keys, (std::vector<ValueIdx>{0, 1}));
  // Unlike a distribution, integer weights keep their zero entries. Here a stays with sum 0, yet a
  // draw of 0 needs a sum above 0 and so lands on b.
  EXPECT_EQ(t.WeightsTable.Cum, (std::vector<int64_t>{0, 3}));
  EXPECT_EQ(t.WeightsTable.Total(), 3);
  EXPECT_EQ(t.WeightsTable.Pick(0), 1);
  EXPECT_EQ(t.WeightsTable.Pick(2), 1);
  EXPECT_EQ(t.WeightsTable.Pick(3), 1);  // none above: the last key
  EXPECT_EQ(WeightsTable{}.Total(), 0);
}

// Options alone feed none of the three tables, and having nothing to build counts as success.
TEST(TaxonomyDefinition, EmptyWeightsGiveEmptyTables) {
  TaxonomyDefinition t{.Name = "t", .Options = {"a"}, .Values = {"a"}};
  ASSERT_THAT(t.BuildSamplingTables(), IsOk());
  EXPECT_TRUE(t.DistTable.Keys.empty());
  EXPECT_TRUE(t.ConditionalTable.empty());
  EXPECT_TRUE(t.WeightsTable.Keys.empty());
}

TEST(TaxonomyDefinition, BuildsNestedTablesPerParent) {
  TaxonomyDefinition t{
      .Name = "size",
      .ConditionalDistributions = {{"north", {{"big", 1}}}, {"south", {{"small", 0.25}, {"big", 0.75}}}},
      .Values = {"small", "big"}};
  // A leftover parent from an earlier build must go: if the map were only added to, the size below
  // would be 3.
  t.ConditionalTable["stale"] = {};
  ASSERT_THAT(t.BuildSamplingTables(), IsOk());
  ASSERT_EQ(t.ConditionalTable.size(), 2u);
  // The index counts in the taxonomy's Values even when a parent lists fewer values: big is the
  // only entry of north and still gets 1.
  EXPECT_EQ(t.ConditionalTable.at("north").Keys, (std::vector<ValueIdx>{1}));
  EXPECT_EQ(t.ConditionalTable.at("south").Keys, (std::vector<ValueIdx>{0, 1}));
  EXPECT_EQ(t.ConditionalTable.at("south").Cum, (std::vector<double>{0.25, 1.0}));
}

// One failing step does not stop the next ones. The parents are written b, a, c and the keys of c
// as x, w, but the messages come out sorted, so the text is stable.
TEST(TaxonomyDefinition, JoinsTheErrorsOfEveryStepInOrder) {
  TaxonomyDefinition t{
      .Name = "colour",
      .Distribution = {{"red", 1}, {"teal", 1}},
      .ConditionalDistributions = {{"b", {{"mauve", 1}}}, {"a", {{"red", 1}}}, {"c", {{"x", 1}, {"w", 1}}}},
      .Weights = {{"red", 1}, {"plum", 2}},
      .Values = {"red"}};
  auto built = t.BuildSamplingTables();
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(),
            "taxonomy \"colour\" distribution: keys [\"teal\"] are missing from the value order\n"
            "taxonomy \"colour\" nested distribution \"b\": keys [\"mauve\"] are missing from the value order\n"
            "taxonomy \"colour\" nested distribution \"c\": keys [\"w\" \"x\"] are missing from the value order\n"
            "taxonomy \"colour\" weights: keys [\"plum\"] are missing from the value order");
  // One missing key empties the whole table: red is a known value, yet it gets no entry either.
  EXPECT_TRUE(t.DistTable.Keys.empty());
  EXPECT_TRUE(t.WeightsTable.Keys.empty());
  ASSERT_EQ(t.ConditionalTable.size(), 1u);  // only the parent that built
  EXPECT_TRUE(t.ConditionalTable.contains("a"));
}

TEST(TaxonomyDefinition, OneFailedStepIsStillAJoin) {
  TaxonomyDefinition t{.Name = "t", .Weights = {{"q", 1}}, .Values = {"a"}};
  auto built = t.BuildSamplingTables();
  ASSERT_FALSE(built.ok());
  // Callers can rely on the join form whatever the number of failures; with one part the message
  // has no separator.
  EXPECT_TRUE(built.error().is_join());
  EXPECT_EQ(built.error().message(), "taxonomy \"t\" weights: keys [\"q\"] are missing from the value order");
}

// The entity store's draws: one uniform float per distribution pick, one bounded integer per
// weights pick.
TEST(Pick, DrawsFromPcgGivePinnedKeysWithOneDrawEach) {
  // Weights as the reader gives them for 3, 2.9 and a text; the distribution {x: 0.5, y: 0.3}
  // as the taxonomy pass normalises it (the missing 0.2 goes to the largest weight).
  TaxonomyDefinition t{.Name = "t",
                       .Distribution = {{"x", 0.5}, {"y", 0.3}},
                       .Weights = {{"x", 3}, {"y", 2}, {"z", 0}},
                       .Values = {"x", "y", "z"}};
  // Normalize rewrites t.Distribution in place, so it must run before the tables are built from
  // it.
  ASSERT_THAT(Normalize(t.Distribution, "taxonomy.t.distribution", t.Values), IsOk());
  EXPECT_EQ(t.Distribution.at("x"), 0.7);
  EXPECT_EQ(t.Distribution.at("y"), 0.3);
  ASSERT_THAT(t.BuildSamplingTables(), IsOk());
  EXPECT_EQ(t.DistTable.Cum, (std::vector<double>{0.7, 1.0}));
  // z repeats the sum 5, which y reaches first, so it is not picked: draws 0 to 2 give x, 3 and 4
  // give y.
  EXPECT_EQ(t.WeightsTable.Cum, (std::vector<int64_t>{3, 5, 5}));

  struct Case {
    const char* name;
    std::function<ValueIdx(Pcg&)> pick;
    std::vector<ValueIdx> golden;  // first picks on Pcg(2026, 0)
  };
  const Case cases[] = {
      {"distribution", [&](Pcg& r) { return t.DistTable.Pick(random::Float64(r)); }, {0, 0, 0, 0, 0, 1, 0, 1, 1, 1}},
      {"weights",
       [&](Pcg& r) { return t.WeightsTable.Pick(random::Int64n(r, t.WeightsTable.Total())); },
       {1, 0, 1, 0, 0, 1, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pcg rng(2026, 0);
    // A second generator with the same seed is stepped once by hand for each pick. If a pick took
    // more or fewer outputs, the two streams would differ at the end.
    Pcg hand(2026, 0);
    for (ValueIdx want : c.golden) {
      EXPECT_EQ(c.pick(rng), want);
      hand.Uint64();
    }
    EXPECT_EQ(rng.Uint64(), hand.Uint64());  // exactly one 64-bit output per pick
  }
}

TEST(ResolveTaxonomyValue, GivesTheValueTextOrEmpty) {
  Config cfg;
  cfg.Taxonomy["colour"] = TaxonomyDefinition{.Name = "colour", .Values = {"red", "blue"}};
  struct Case {
    const char* taxonomy;
    ValueIdx idx;
    const char* want;
  };
  // An index past the end, a negative index and an unknown or empty taxonomy name all give the
  // empty text instead of failing.
  const Case cases[] = {
      {"colour", 0, "red"}, {"colour", 1, "blue"}, {"colour", 2, ""}, {"colour", -1, ""}, {"size", 0, ""}, {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveTaxonomyValue(cfg, Field{.TaxonomyName = c.taxonomy}, c.idx), c.want)
        << c.taxonomy << " " << c.idx;
  }
}

}  // namespace
}  // namespace ot::model
