#include "core/engine/spatial/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "core/engine/spatial/links.h"

namespace ot::spatialalgo {
namespace {

using Ints = std::vector<int32_t>;
using Floats = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A linked graph of `nodes` nodes; `weights`, when given, becomes the float weight attribute.
std::unique_ptr<spatial::Graph> NewGraph(int32_t nodes, Ints from, Ints to, bool directed, Floats weights = {}) {
  auto g = std::make_unique<spatial::Graph>();
  for (int32_t i = 0; i < nodes; ++i) g->IDs.push_back("n" + std::to_string(i));
  g->From = std::move(from);
  g->To = std::move(to);
  g->Directed = directed;
  if (!weights.empty()) {
    g->Attrs.push_back(spatial::EdgeAttr{.Name = "cost", .Float = true, .Floats = std::move(weights)});
    g->AttrIndex = {{"cost", 0}};
    g->Weight = 0;
  }
  Link(*g);
  return g;
}

spatial::Route Fill(const spatial::Graph& g, int32_t target) {
  spatial::Route row;
  RouteScratch scratch;
  FillRoute(g, target, row, scratch);
  return row;
}

TEST(FillRoute, CostsAndFirstHops) {
  struct Case {
    const char* name;
    std::unique_ptr<spatial::Graph> graph;
    int32_t target;
    Floats dist;
    Ints next;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"unit path 0-1-2 and an isolated node", NewGraph(4, {0, 1}, {1, 2}, false), 2, {2, 1, 0, kInf}, {1, 2, 2, -1}});
  // Square 0-1, 0-2, 1-3, 2-3: node 0 has two equally cheap first hops; its first link wins.
  cases.push_back({"tie goes to the first outgoing link",
                   NewGraph(4, {0, 0, 1, 2}, {1, 2, 3, 3}, false),
                   3,
                   {2, 1, 1, 0},
                   {1, 3, 3, 3}});
  cases.push_back({"the same tie with the links listed the other way",
                   NewGraph(4, {0, 0, 1, 2}, {2, 1, 3, 3}, false),
                   3,
                   {2, 1, 1, 0},
                   {2, 3, 3, 3}});
  // 0->1 costs 0.1 and 1->2 costs 0.2, 0->2 costs 0.3: 0.1 + 0.2 is above 0.3 in binary.
  cases.push_back(
      {"weighted, directed", NewGraph(3, {0, 1, 0}, {1, 2, 2}, true, {0.1, 0.2, 0.3}), 2, {0.3, 0.2, 0}, {2, 2, 2}});
  cases.push_back(
      {"directed edges are followed forward only", NewGraph(3, {0, 1}, {1, 2}, true), 0, {0, kInf, kInf}, {0, -1, -1}});
  // Two paths of cost 3: 0-1-3 (1 + 2) and 0-2-3 (2 + 1); the first link of node 0 wins.
  cases.push_back(
      {"weighted tie", NewGraph(4, {0, 0, 1, 2}, {1, 2, 3, 3}, false, {1, 2, 2, 1}), 3, {3, 2, 1, 0}, {1, 3, 3, 3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const spatial::Route row = Fill(*c.graph, c.target);
    EXPECT_EQ(row.Dist, c.dist);
    EXPECT_EQ(row.Next, c.next);
  }
}

// Unit costs take the breadth-first path; weights of 1.0 take the heap. Both must agree on a
// graph with one-way edges, gaps and unreachable nodes.
TEST(FillRoute, UnitCostsAgreeWithTheHeapOrder) {
  const Pairs pairs = LatticePairs(12, 12, spatial::Neighbourhood::kMoore, false);
  Ints from, to;
  for (size_t e = 0; e < pairs.From.size(); ++e) {
    if (e % 5 == 3) continue;
    const bool reversed = e % 3 == 1;
    from.push_back(reversed ? pairs.To[e] : pairs.From[e]);
    to.push_back(reversed ? pairs.From[e] : pairs.To[e]);
  }
  const auto unit = NewGraph(144 + 2, from, to, true);
  const auto weighted = NewGraph(144 + 2, from, to, true, Floats(from.size(), 1.0));
  for (const int32_t target : {0, 77, 143, 145}) {
    SCOPED_TRACE(target);
    const spatial::Route a = Fill(*unit, target);
    const spatial::Route b = Fill(*weighted, target);
    EXPECT_EQ(a.Dist, b.Dist);
    EXPECT_EQ(a.Next, b.Next);
  }
}

TEST(FillRoute, ReusesListsThatAreLargeEnough) {
  const auto g = NewGraph(3, {0, 1}, {1, 2}, false);
  RouteScratch scratch;
  spatial::Route big;
  big.Dist.assign(10, -1);
  big.Next.assign(10, -1);
  const double* dist_before = big.Dist.data();
  FillRoute(*g, 0, big, scratch);
  EXPECT_EQ(big.Dist.data(), dist_before);
  EXPECT_EQ(big.Dist, (Floats{0, 1, 2}));
  EXPECT_EQ(big.Next, (Ints{0, 0, 1}));

  spatial::Route small;
  small.Dist.assign(1, -1);
  FillRoute(*g, 2, small, scratch);
  EXPECT_EQ(small.Dist, (Floats{2, 1, 0}));
  EXPECT_EQ(small.Next, (Ints{1, 2, 2}));
}

// A 32 x 32 moore lattice (1024 nodes, the largest whose rows the runtime shares).
std::unique_ptr<spatial::Graph> Lattice() {
  constexpr int32_t kSide = 32;
  const Pairs pairs = LatticePairs(kSide, kSide, spatial::Neighbourhood::kMoore, false);
  Floats weights;
  for (size_t e = 0; e < pairs.From.size(); ++e) weights.push_back(1 + static_cast<double>(e % 3) * 0.25);
  return NewGraph(kSide * kSide, pairs.From, pairs.To, false, weights);
}

// Eight threads ask for every target's shared row, in different orders; every row comes out
// complete and equal to a row filled alone, and all threads end with the same stored rows.
TEST(CachedRoute, EightThreadsShareTheFirstStoredRow) {
  constexpr int kThreads = 8;
  const auto graph = Lattice();
  const auto nodes = static_cast<int32_t>(graph->Nodes());
  std::vector<spatial::Route> reference(static_cast<size_t>(nodes));
  {
    RouteScratch scratch;
    for (int32_t t = 0; t < nodes; t += 37) FillRoute(*graph, t, reference[static_cast<size_t>(t)], scratch);
  }

  std::vector<std::vector<const spatial::Route*>> seen(kThreads, std::vector<const spatial::Route*>(nodes));
  std::vector<int> mismatches(kThreads, 0);
  std::latch start(kThreads);
  auto work = [&](int id) {
    RouteScratch scratch;
    start.arrive_and_wait();
    for (int32_t k = 0; k < nodes; k += 37) {
      // Threads walk the targets from different ends, so some race to fill the same row.
      const int32_t t = id % 2 == 0 ? k : (nodes - 1 - k) / 37 * 37;
      const spatial::Route* row = CachedRoute(*graph, t, scratch);
      seen[static_cast<size_t>(id)][static_cast<size_t>(t)] = row;
      if (row == nullptr || row->Dist != reference[static_cast<size_t>(t)].Dist ||
          row->Next != reference[static_cast<size_t>(t)].Next) {
        ++mismatches[static_cast<size_t>(id)];
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(mismatches[static_cast<size_t>(i)], 0) << "thread " << i;
  for (int32_t t = 0; t < nodes; t += 37) {
    const spatial::Route* stored = graph->Routes.Row(nodes, t);
    ASSERT_NE(stored, nullptr) << t;
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)][static_cast<size_t>(t)], stored);
  }
}

}  // namespace
}  // namespace ot::spatialalgo
