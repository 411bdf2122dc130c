#include "core/engine/compile/load/environment/topology_edge_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ot::environment {
namespace {

// Two edges, 0 then 1, with one attribute each; what the second finds.
struct PairCase {
  std::string name;
  bool directed;
  int32_t from0, to0, from1, to1;
  bool is_float;
  double value0, value1;  // the attribute's values (truncated for an int attribute)
  int64_t want;           // FirstOrAdd(1): 0 when the second repeats the first, else -1
};

TEST(EdgeSet, SameNodesAndValues) {
  const double nan = std::nan("");
  const PairCase cases[] = {
      {"same_pair", false, 0, 1, 0, 1, false, 3, 3, 0},
      {"reversed_undirected", false, 0, 1, 1, 0, false, 3, 3, 0},
      {"reversed_directed", true, 0, 1, 1, 0, false, 3, 3, -1},
      {"other_node", false, 0, 1, 0, 2, false, 3, 3, -1},
      {"int_differs", false, 0, 1, 0, 1, false, 3, 4, -1},
      {"float_equal", false, 0, 1, 1, 0, true, 1.5, 1.5, 0},
      {"zero_and_minus_zero", false, 0, 1, 0, 1, true, 0.0, -0.0, -1},
      {"both_nan", false, 0, 1, 0, 1, true, nan, -nan, 0},
      {"nan_and_number", false, 0, 1, 0, 1, true, nan, 1, -1},
  };
  for (const PairCase& c : cases) {
    spatial::Graph g;
    g.Directed = c.directed;
    g.From = {c.from0, c.from1};
    g.To = {c.to0, c.to1};
    spatial::EdgeAttr attr{.Name = "a", .Float = c.is_float};
    if (c.is_float) {
      attr.Floats = {c.value0, c.value1};
    } else {
      attr.Ints = {static_cast<int64_t>(c.value0), static_cast<int64_t>(c.value1)};
    }
    g.Attrs = {attr};
    EdgeSet seen(g, 2);
    EXPECT_EQ(seen.FirstOrAdd(0), -1) << c.name;
    EXPECT_EQ(seen.FirstOrAdd(1), c.want) << c.name;
  }
}

// Many edges, each pair listed twice (the second time reversed), as a large file gives them.
TEST(EdgeSet, FindsTheFirstOfEveryRepeatAmongMany) {
  constexpr int32_t kPairs = 50000;
  spatial::Graph g;
  for (int32_t k = 0; k < kPairs; ++k) {
    g.From.push_back(k);
    g.To.push_back(k + 1 + k % 7);
  }
  for (int32_t k = 0; k < kPairs; ++k) {
    g.From.push_back(g.To[static_cast<size_t>(k)]);
    g.To.push_back(k);
  }
  EdgeSet seen(g, g.From.size());
  for (size_t e = 0; e < kPairs; ++e) ASSERT_EQ(seen.FirstOrAdd(e), -1) << e;
  for (size_t e = kPairs; e < 2 * kPairs; ++e) ASSERT_EQ(seen.FirstOrAdd(e), static_cast<int64_t>(e - kPairs)) << e;
}

}  // namespace
}  // namespace ot::environment
