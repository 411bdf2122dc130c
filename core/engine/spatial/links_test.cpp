/*
 * Checks the edge lists of lattices, the adjacency that Link builds from an edge list, and the
 * turned or thinned graphs that Oriented makes for a run. Graphs start as bare edge lists from
 * NewGraph; EnvOn links them and places them in an environment. The random tests copy the
 * generator before the call and replay its draws by hand, so they depend on the number and order
 * of draws as well as on the resulting edges.
 */
#include "core/engine/spatial/links.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/spatial/orient.h"

namespace ot::spatialalgo {
namespace {

using Ints = std::vector<int32_t>;
using spatial::Neighbourhood;

TEST(LatticePairs, OrderAndWrap) {
  struct Case {
    const char* name;
    int32_t rows, cols;
    Neighbourhood neighbourhood;
    bool wrap;
    Pairs want;
  };
  // In 2x2 moore, cell 0 gives 1, 2 and 3, cell 1 gives 3 (south) and 2 (south-west), and cell 2
  // gives 3. In 1x3 wrap the single row makes south wrap onto the cell itself, hence the pairs
  // 0-0, 1-1 and 2-2.
  const std::vector<Case> cases = {
      {"2x2 von_neumann", 2, 2, Neighbourhood::kVonNeumann, false, {{0, 0, 1, 2}, {1, 2, 3, 3}}},
      {"2x2 moore", 2, 2, Neighbourhood::kMoore, false, {{0, 0, 0, 1, 1, 2}, {1, 2, 3, 3, 2, 3}}},
      {"1x3 wrap", 1, 3, Neighbourhood::kVonNeumann, true, {{0, 0, 1, 1, 2, 2}, {1, 0, 2, 1, 0, 2}}},
      {"1x1", 1, 1, Neighbourhood::kMoore, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LatticePairs(c.rows, c.cols, c.neighbourhood, c.wrap), c.want);
  }
}

TEST(LatticePairs, WrappedGridsLinkEachAdjacentPairOnce) {
  for (const Neighbourhood n : {Neighbourhood::kVonNeumann, Neighbourhood::kMoore}) {
    // Both sides are at least 3 here. With 2 rows and wrap, south from row 0 and south from row 1
    // would join the same two cells, and the pair would appear twice.
    const Pairs pairs = LatticePairs(3, 4, n, true);
    const size_t per_cell = n == Neighbourhood::kMoore ? 4 : 2;
    ASSERT_EQ(pairs.From.size(), per_cell * 12);
    std::set<std::pair<int32_t, int32_t>> seen;
    for (size_t k = 0; k < pairs.From.size(); ++k) {
      const auto key = std::minmax(pairs.From[k], pairs.To[k]);
      EXPECT_TRUE(seen.insert(key).second) << key.first << "-" << key.second;
    }
    // 0:3 east wraps to 0:0; 2:0 south wraps to 0:0.
    EXPECT_TRUE(seen.count({0, 3}));
    EXPECT_TRUE(seen.count({0, 8}));
  }
}

// Leaves the graph unlinked: Link must run before Out or In is read. Flags such as RandomDirection
// are set on the result before EnvOn takes it over.
std::unique_ptr<spatial::Graph> NewGraph(int32_t nodes, Ints from, Ints to, bool directed) {
  auto g = std::make_unique<spatial::Graph>();
  for (int32_t i = 0; i < nodes; ++i) {
    g->IDs.push_back("n" + std::to_string(i));
    g->NodeIndex[g->IDs.back()] = i;
  }
  g->From = std::move(from);
  g->To = std::move(to);
  g->Directed = directed;
  return g;
}

TEST(Link, UndirectedListsEveryEdgeAtBothNodesInEdgeOrder) {
  auto g = NewGraph(4, {0, 1, 3}, {1, 2, 3}, false);
  Link(*g);
  EXPECT_EQ(g->In, g->Out) << "the very same lists";
  // Nodes 0 to 3 have 1, 2, 1 and 2 links, which add up to these offsets. Node 1 owns positions 1
  // and 2: target 0 by edge 0, then target 2 by edge 1.
  EXPECT_EQ(g->Out->Offsets, (Ints{0, 1, 3, 4, 6}));
  EXPECT_EQ(g->Out->Targets, (Ints{1, 0, 2, 1, 3, 3}));
  EXPECT_EQ(g->Out->Edges, (Ints{0, 0, 1, 1, 2, 2})) << "a self-loop is listed twice";
}

TEST(Link, DirectedRunsOutAlongAndInAgainst) {
  auto g = NewGraph(3, {0}, {1}, true);
  Link(*g);
  EXPECT_EQ(g->Out->Offsets, (Ints{0, 1, 1, 1}));
  EXPECT_EQ(g->Out->Targets, (Ints{1}));
  EXPECT_EQ(g->In->Offsets, (Ints{0, 0, 1, 1}));
  EXPECT_EQ(g->In->Targets, (Ints{0}));
  EXPECT_EQ(g->In->Edges, (Ints{0}));
}

std::shared_ptr<const spatial::Environment> EnvOn(std::unique_ptr<spatial::Graph> g) {
  Link(*g);
  auto env = std::make_shared<spatial::Environment>();
  env->Name = "net";
  env->BlockedBy = 0;
  env->Layers = {spatial::Layer{.Name = "wall"}};
  env->LayerIndex = {{"wall", 0}};
  env->Markers = {{"home", spatial::LocationID(1)}};
  env->Neighbourhood = Neighbourhood::kMoore;
  env->Graph = std::move(g);
  return env;
}

TEST(Oriented, UnchangedWithoutTurningOrThinning) {
  random::Pcg rng(1, 2);
  const auto plain = EnvOn(NewGraph(3, {0, 1}, {1, 2}, true));
  EXPECT_EQ(Oriented(plain, rng), plain);
  const auto grid = std::make_shared<const spatial::Environment>();
  EXPECT_EQ(Oriented(grid, rng), grid);
  // A generator with the same seed gives the same next value only if Oriented has not advanced the
  // other one.
  random::Pcg untouched(1, 2);
  EXPECT_EQ(rng.Uint64(), untouched.Uint64()) << "no draw taken";
}

TEST(Oriented, RandomDirectionTakesOneDrawPerEdge) {
  auto g = NewGraph(4, {0, 1, 2, 3, 0, 1, 2, 3}, {1, 2, 3, 0, 2, 3, 0, 1}, true);
  g->RandomDirection = true;
  const auto env = EnvOn(std::move(g));
  random::Pcg rng(42, 7);
  // Copied before the call, so it yields the very draws that Oriented takes. Copying afterwards
  // would compare the edges with later draws.
  random::Pcg replay = rng;
  const auto run = Oriented(env, rng);
  ASSERT_NE(run, env);
  const spatial::Graph& turned = *run->Graph;
  for (size_t e = 0; e < 8; ++e) {
    const bool flip = (replay.Uint64() & 1) == 1;
    EXPECT_EQ(turned.From[e], flip ? env->Graph->To[e] : env->Graph->From[e]) << e;
    EXPECT_EQ(turned.To[e], flip ? env->Graph->From[e] : env->Graph->To[e]) << e;
  }
  EXPECT_EQ(rng.Uint64(), replay.Uint64()) << "exactly one draw per edge";
  // The flag is cleared on the new graph, so passing the run's environment to Oriented again would
  // not turn the edges a second time.
  EXPECT_FALSE(turned.RandomDirection);
  ASSERT_NE(turned.Out, nullptr);
  EXPECT_NE(turned.Out, turned.In);
  EXPECT_EQ(turned.Out->Targets.size(), 8u);
  // The run's environment carries the compiled one's fields over.
  EXPECT_EQ(run->Name, "net");
  EXPECT_EQ(run->BlockedBy, 0);
  EXPECT_EQ(run->Layers.size(), 1u);
  EXPECT_EQ(run->Markers.at("home"), spatial::LocationID(1));
  EXPECT_EQ(run->Neighbourhood, Neighbourhood::kMoore);
  EXPECT_TRUE(env->Graph->RandomDirection) << "the compiled graph is untouched";
}

TEST(Oriented, IndependentLinksKeepEdgesBelowTheChance) {
  for (const double chance : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(chance);
    auto g = NewGraph(3, {0, 1, 2, 0, 1, 2}, {1, 2, 0, 2, 0, 1}, true);
    g->IndependentLinks = true;
    g->LinkChance = chance;
    const auto env = EnvOn(std::move(g));
    random::Pcg rng(3, 4);
    random::Pcg replay = rng;
    const auto run = Oriented(env, rng);
    Ints want_from;
    for (size_t e = 0; e < 6; ++e) {
      // The draw is taken for dropped edges too, or later edges would be judged by the wrong
      // values. Draws lie in [0, 1), so the strict comparison keeps nothing at chance 0 and
      // everything at 1.
      if (random::Float64(replay) < chance) want_from.push_back(env->Graph->From[e]);
    }
    EXPECT_EQ(run->Graph->From, want_from);
    if (chance == 0.0) {
      EXPECT_TRUE(want_from.empty());
    }
    if (chance == 1.0) {
      EXPECT_EQ(want_from.size(), 6u);
    }
    EXPECT_EQ(run->Graph->Out->Targets.size(), want_from.size());
    EXPECT_FALSE(run->Graph->IndependentLinks);
  }
}

}  // namespace
}  // namespace ot::spatialalgo
