/*
 * Tests edge costs, distances, the two graph-deriving methods and the lookup of a node's links.
 * Most tests share the Triangle fixture, which gives its fields non-default values so that a field
 * wrongly dropped or wrongly carried over is noticed. ExpectSameNodesAndSettings holds the checks
 * common to Kept and Oriented, and the tests themselves compare edges and attributes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/engine/model/spatial/adjacency.h"
#include "core/engine/model/spatial/graph.h"

namespace ot::spatial {
namespace {

// Three nodes, edges 0: a->b, 1: b->c, 2: c->a, with an int and a float attribute.
std::shared_ptr<Graph> Triangle() {
  auto g = std::make_shared<Graph>();
  g->IDs = {"a", "b", "c"};
  g->NodeIndex = {{"a", 0}, {"b", 1}, {"c", 2}};
  // Nodes a and b differ by 3 and 4, which makes their distance exactly 5.
  g->X = {0, 3, 0};
  g->Y = {0, 4, 1};
  g->Rows = 1;
  g->Cols = 3;
  g->Directed = true;
  // This flag, the next two fields and the links are set only to be cleared: a derived graph must
  // come back with them off, 0 or null.
  g->RandomDirection = true;
  g->IndependentLinks = true;
  g->LinkChance = 0.5;
  g->From = {0, 1, 2};
  g->To = {1, 2, 0};
  g->Attrs = {EdgeAttr{.Name = "lanes", .Ints = {1, 2, 3}},
              EdgeAttr{.Name = "length", .Float = true, .Floats = {0.5, 1.5, 2.5}}};
  g->AttrIndex = {{"lanes", 0}, {"length", 1}};
  g->Files = "0123456789abcdef";
  g->Out = std::make_shared<Links>();
  g->In = g->Out;
  return g;
}

TEST(Graph, Cost) {
  auto g = Triangle();
  struct Case {
    const char* name;
    AttrIdx weight;
    double want[3];
    bool float_cost;
  };
  const Case cases[] = {
      {"no weight: exactly 1", -1, {1, 1, 1}, false},
      {"integer weight converted", 0, {1, 2, 3}, false},
      {"float weight", 1, {0.5, 1.5, 2.5}, true},
  };
  // The weight is changed on one shared graph, which works because Cost and FloatCost read it
  // afresh on each call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g->Weight = c.weight;
    for (int64_t e = 0; e < 3; ++e) EXPECT_EQ(g->Cost(e), c.want[e]) << e;
    EXPECT_EQ(g->FloatCost(), c.float_cost);
  }
}

TEST(Graph, EdgeAttrValue) {
  const auto g = Triangle();
  EXPECT_EQ(g->Attrs[0].Value(2), (Number{.I = 3}));
  EXPECT_EQ(g->Attrs[1].Value(1), (Number{.F = 1.5, .Float = true}));
}

TEST(Graph, Euclidean) {
  const auto g = Triangle();
  EXPECT_DOUBLE_EQ(g->Euclidean(0, 1), 5);
  EXPECT_DOUBLE_EQ(g->Euclidean(1, 0), 5);
  EXPECT_DOUBLE_EQ(g->Euclidean(0, 2), 1);
  g->X = {0, 1e300};
  g->Y = {0, 1e300};
  // Squaring 1e300 would exceed the range of a double and give infinity, although the true
  // distance still fits.
  EXPECT_DOUBLE_EQ(g->Euclidean(0, 1), std::sqrt(2.0) * 1e300) << "no intermediate overflow";
}

void ExpectSameNodesAndSettings(const Graph& got, const Graph& src) {
  EXPECT_EQ(got.IDs, src.IDs);
  EXPECT_EQ(got.X, src.X);
  EXPECT_EQ(got.Y, src.Y);
  EXPECT_EQ(got.NodeIndex, src.NodeIndex);
  EXPECT_EQ(got.Rows, src.Rows);
  EXPECT_EQ(got.Cols, src.Cols);
  EXPECT_EQ(got.Directed, src.Directed);
  EXPECT_EQ(got.AttrIndex, src.AttrIndex);
  EXPECT_EQ(got.Weight, src.Weight);
  EXPECT_EQ(got.Files, src.Files);
  EXPECT_FALSE(got.RandomDirection);
  EXPECT_FALSE(got.IndependentLinks);
  EXPECT_EQ(got.LinkChance, 0);
  EXPECT_EQ(got.Out, nullptr);
  EXPECT_EQ(got.In, nullptr);
  EXPECT_EQ(got.Routes.Row(got.Nodes(), 0), nullptr) << "fresh routes";
}

TEST(Graph, KeptNothing) {
  const auto g = Triangle();
  // Makes Weight differ from its default of -1, so the shared check can tell that it was carried
  // over.
  g->Weight = 1;
  const auto kept = g->Kept([](int64_t) { return false; });
  ExpectSameNodesAndSettings(*kept, *g);
  EXPECT_TRUE(kept->From.empty());
  EXPECT_TRUE(kept->To.empty());
  ASSERT_EQ(kept->Attrs.size(), 2u);
  // The columns must outlive their values, because AttrIndex and Weight still refer to them by
  // position.
  EXPECT_EQ(kept->Attrs[0].Name, "lanes");
  EXPECT_FALSE(kept->Attrs[0].Float);
  EXPECT_TRUE(kept->Attrs[0].Ints.empty());
  EXPECT_EQ(kept->Attrs[1].Name, "length");
  EXPECT_TRUE(kept->Attrs[1].Float);
  EXPECT_TRUE(kept->Attrs[1].Floats.empty());
}

TEST(Graph, KeptSome) {
  const auto g = Triangle();
  const auto kept = g->Kept([](int64_t e) { return e != 1; });
  ExpectSameNodesAndSettings(*kept, *g);
  // Source edges 0 and 2 become edges 0 and 1, with endpoints and both attribute lists shortened
  // in step.
  EXPECT_EQ(kept->From, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(kept->To, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(kept->Attrs[0].Ints, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(kept->Attrs[1].Floats, (std::vector<double>{0.5, 2.5}));
  EXPECT_EQ(g->From.size(), 3u) << "source untouched";
}

TEST(Graph, Oriented) {
  const auto g = Triangle();
  const auto turned = g->Oriented([](int64_t e) { return e == 0 || e == 2; });
  ExpectSameNodesAndSettings(*turned, *g);
  // Edge 0 turns from 0->1 into 1->0 and edge 2 from 2->0 into 0->2, while edge 1 stays 1->2.
  EXPECT_EQ(turned->From, (std::vector<int32_t>{1, 1, 0}));
  EXPECT_EQ(turned->To, (std::vector<int32_t>{0, 2, 2}));
  // Values stay with their edge id whichever way the edge now points.
  EXPECT_EQ(turned->Attrs[0].Ints, g->Attrs[0].Ints);
  EXPECT_EQ(turned->Attrs[1].Floats, g->Attrs[1].Floats);
  EXPECT_EQ(g->From, (std::vector<int32_t>{0, 1, 2})) << "source untouched";
}

TEST(Adjacency, Of) {
  Links links;
  // Node n owns the targets from Offsets[n] up to, but not including, Offsets[n + 1]. Node 0 has
  // positions 0 and 1, node 1 has the empty range 2 to 2, and node 2 has position 2. The list is
  // therefore one longer than the node count.
  links.Offsets = {0, 2, 2, 3};
  links.Targets = {1, 2, 0};
  links.Edges = {0, 2, 1};
  EXPECT_EQ(std::vector<int32_t>(links.Of(0).begin(), links.Of(0).end()), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(links.Of(1).empty());
  EXPECT_EQ(std::vector<int32_t>(links.Of(2).begin(), links.Of(2).end()), (std::vector<int32_t>{0}));
}

}  // namespace
}  // namespace ot::spatial
