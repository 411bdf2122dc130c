/*
 * Pins how rows of probabilities and weights keyed by value are checked and brought to a sum of
 * one, and how a matrix picks the row for an age. The normalizing tests start with the plain
 * function, which leaves its input alone and answers nullopt when nothing has to change, then
 * cover the forms that work in place. Normalized values are compared exactly, so reordering the
 * arithmetic can fail a case. The matrix tests look at row addresses as well as positions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/model/age_matrix.h"
#include "core/engine/model/distribution.h"

namespace ot::model {
namespace {

using ::ot::testing::IsOk;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A sum short of one gives the whole shortfall to the largest entry, while a sum above one divides
// each entry by it. So {0.2, 0.3} lacks 0.5 and becomes {0.2, 0.8}, but {2, 2} is divided by 4.
// Ties go to the lowest index, which is why all zeros become {1, 0, 0}.
TEST(NormalizeDistribution, Table) {
  struct Case {
    const char* name;
    std::vector<double> in;
    std::optional<std::vector<double>> want;  // nullopt: unchanged
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"already one", {0.5, 0.5}, std::nullopt},
      {"within tolerance", {0.3, 0.6999999995}, std::nullopt},
      {"short sum goes to the largest", {0.2, 0.3}, std::vector<double>{0.2, 0.8}},
      {"first of equal largest", {0.2, 0.2}, std::vector<double>{0.8, 0.2}},
      {"all zero", {0, 0, 0}, std::vector<double>{1, 0, 0}},
      {"above one is divided", {2, 2}, std::vector<double>{0.5, 0.5}},
      {"above one keeps proportions", {1, 3}, std::vector<double>{0.25, 0.75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> before = c.in;
    auto got = NormalizeDistribution(c.in);
    EXPECT_EQ(c.in, before);
    // Ends the test on a mismatch, so neither optional is dereferenced while empty below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

TEST(NormalizeDistribution, NaNSumIsTreatedAsShort) {
  // NaN compares false, so the first entry stays the largest and takes 1 - NaN.
  auto got = NormalizeDistribution(std::vector<double>{kNaN, 0.5});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::isnan((*got)[0]));
  // Dividing by the sum would have turned this entry into NaN as well.
  EXPECT_EQ((*got)[1], 0.5);
}

// Only negatives are refused: a NaN entry and an empty row both pass.
TEST(CheckNonNegative, NamesTheFirstNegativeEntry) {
  EXPECT_THAT(CheckNonNegative(std::vector<double>{0, 0.5, kNaN}, "row"), IsOk());
  EXPECT_THAT(CheckNonNegative(std::vector<double>{}, "row"), IsOk());
  // Two entries are negative; the error names the lower zero-based index, 1, rather than the more
  // negative value.
  auto got = CheckNonNegative(std::vector<double>{0.5, -0.25, -1}, "state Idle row 0");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "state Idle row 0: entry 1 is negative (-0.25); probabilities must be >= 0");
  // There is no tolerance around zero, so even a tiny negative left over from rounding is refused.
  got = CheckNonNegative(std::vector<double>{-1e-21}, "w");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "w: entry 0 is negative (-1e-21); probabilities must be >= 0");
}

// The two flags are independent. Degenerate needs a single non-zero entry among several and a sum
// other than one, with no 0.01 allowance: {0.995, 0} is degenerate but not renormalized, and {0,
// 0} is the reverse. An empty row sums to 0 and still raises neither.
TEST(CheckDistribution, Flags) {
  struct Case {
    const char* name;
    std::vector<double> row;
    double sum;
    bool renormalized, degenerate;
  };
  const Case cases[] = {
      {"empty", {}, 0, false, false},
      {"sums to one", {0.25, 0.75}, 1, false, false},
      {"off by at most 0.01", {0.5, 0.495}, 0.995, false, false},
      {"off by more than 0.01", {0.5, 0.3}, 0.8, true, false},
      {"one non-zero, short", {0, 0.5, 0}, 0.5, true, true},
      {"one non-zero, slightly short", {0.995, 0}, 0.995, false, true},
      {"one non-zero, exactly one", {0, 1}, 1, false, false},
      {"single entry is never degenerate", {0.5}, 0.5, true, false},
      {"all zero", {0, 0}, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DistributionCheck got = CheckDistribution(c.row);
    EXPECT_DOUBLE_EQ(got.Sum, c.sum);
    EXPECT_EQ(got.Renormalized, c.renormalized);
    EXPECT_EQ(got.Degenerate, c.degenerate);
  }
}

TEST(Normalize, ProbabilityRowInPlace) {
  ProbabilityDistribution row = {0.2, 0.2};
  Normalize(row, "Idle");
  EXPECT_EQ(row, (ProbabilityDistribution{0.8, 0.2}));
  ProbabilityDistribution even = {0.5, 0.5};
  Normalize(even, "Idle");
  EXPECT_EQ(even, (ProbabilityDistribution{0.5, 0.5}));
}

TEST(Normalize, CategoricalFollowsTheValueOrder) {
  const std::vector<std::string> values = {"c", "b", "a"};
  // Short by 0.6: the first largest weight in value order is c's, though a sorts first.
  CategoricalDistribution dist = {{"a", 0.2}, {"c", 0.2}};
  ASSERT_THAT(Normalize(dist, "taxonomy.colour.distribution", values), IsOk());
  EXPECT_EQ(dist, (CategoricalDistribution{{"a", 0.2}, {"c", 0.8}}));

  // The sum is 4, so 3 and 1 become 0.75 and 0.25. The order also lists c, which has no weight
  // here, and no entry is added for it.
  CategoricalDistribution heavy = {{"a", 3}, {"b", 1}};
  ASSERT_THAT(Normalize(heavy, "x", values), IsOk());
  EXPECT_EQ(heavy, (CategoricalDistribution{{"a", 0.75}, {"b", 0.25}}));

  CategoricalDistribution empty;
  ASSERT_THAT(Normalize(empty, "x", values), IsOk());
  EXPECT_TRUE(empty.empty());
}

TEST(Normalize, CategoricalWithValuesMissingFromTheOrderFails) {
  // The repeated b gives the order three entries, as many as the distribution has, so comparing
  // sizes alone would not reveal that c and d are missing.
  const std::vector<std::string> values = {"b", "a", "b"};
  CategoricalDistribution dist = {{"d", 0.1}, {"a", 0.5}, {"c", 0.1}};
  const CategoricalDistribution before = dist;
  auto got = Normalize(dist, "taxonomy.colour.distribution", values);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            R"(normalizing taxonomy.colour.distribution: keys ["c" "d"] are missing from the value order)");
  EXPECT_EQ(got.error().causes().size(), 1u);
  // A failed call must leave the weights as they were.
  EXPECT_EQ(dist, before);
}

TEST(Clone, IsIndependentOfTheOriginal) {
  ConditionalDistributions nested = {{"p", {{"a", 1}}}, {"q", {}}};
  ConditionalDistributions copy = Clone(nested);
  // Writes through the inner map, so a copy that shared its inner maps with the original would be
  // caught.
  copy["p"]["a"] = 0.5;
  EXPECT_EQ(nested.at("p").at("a"), 1);
  EXPECT_TRUE(copy.contains("q"));
  EXPECT_TRUE(copy.at("q").empty());
}

// With keys, the row is that of the last key not above the age: 19 lies between 10 and 20 and gets
// row 1. Without keys the age itself is the index. Both forms hold ages outside the range to the
// first or last row.
TEST(AgeMatrix, RowForAge) {
  const ProbabilityDistribution r0 = {1, 0}, r1 = {0.5, 0.5}, r2 = {0, 1};
  const AgeMatrix sparse{.Rows = {r0, r1, r2}, .AgeKeys = std::vector<int64_t>{0, 10, 20}};
  const AgeMatrix dense{.Rows = {r0, r1, r2}};
  const AgeMatrix late_start{.Rows = {r0, r1}, .AgeKeys = std::vector<int64_t>{5, 10}};
  struct Case {
    const char* name;
    const AgeMatrix* m;
    int64_t age, want;
  };
  const Case cases[] = {
      {"sparse inside first bracket", &sparse, 5, 0},
      {"sparse at a key", &sparse, 10, 1},
      {"sparse just below a key", &sparse, 19, 1},
      {"sparse past the last key", &sparse, 99, 2},
      {"sparse negative age", &sparse, -1, 0},
      {"sparse below the first key", &late_start, 2, 0},
      {"dense by age", &dense, 1, 1},
      {"dense past the last row", &dense, 7, 2},
      {"dense negative age", &dense, -4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgeRow got = c.m->RowForAge(c.age);
    EXPECT_EQ(got.Pos, c.want);
    ASSERT_NE(got.Row, nullptr);
    // Row points into the matrix and is no copy, so it may be used only while the matrix lives.
    EXPECT_EQ(got.Row, &c.m->Rows[static_cast<size_t>(c.want)]);
  }
  // A matrix without rows answers -1 and null, so callers must test for that before reading the
  // row.
  AgeRow none = AgeMatrix{}.RowForAge(3);
  EXPECT_EQ(none.Pos, -1);
  EXPECT_EQ(none.Row, nullptr);
}

TEST(AgeMatrix, ShapeQueries) {
  const AgeMatrix sparse{.Rows = {{1}, {1}}, .AgeKeys = std::vector<int64_t>{3, 8}};
  EXPECT_TRUE(sparse.Sparse());
  EXPECT_EQ(sparse.Len(), 2);
  EXPECT_EQ(sparse.AgeKeyAt(1), 8);

  // Without keys, a row's key is its own index.
  const AgeMatrix dense{.Rows = {{1}, {1}}};
  EXPECT_FALSE(dense.Sparse());
  EXPECT_EQ(dense.AgeKeyAt(1), 1);

  // A present but empty key list still makes the matrix sparse.
  const AgeMatrix keyed_empty{.AgeKeys = std::vector<int64_t>{}};
  EXPECT_TRUE(keyed_empty.Sparse());
  EXPECT_TRUE(keyed_empty.Empty());
}

}  // namespace
}  // namespace ot::model
