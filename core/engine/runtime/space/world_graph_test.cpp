// A topology's neighbour reads: node by node, every storage kind, as the reads of each
// neighbour in turn give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/runtime/space/test_worlds.h"
#include "core/engine/runtime/space/world.h"

namespace ot::space {
namespace {

using spatial::LocationID;

// Five nodes: node 0 links to 1, 2 and 3, node 4 to none; a repeated link (0-1 twice, with
// different weights) and a chain 1-2-3.
const std::vector<testing::Edge> kEdges = {{0, 1, 1}, {0, 2}, {0, 3}, {0, 1, 2}, {1, 2}, {2, 3}};
// One more than the highest linked node, so node 4 exists without links. The per-node cell lists
// in Kinds hold this many values and must change with it.
constexpr int32_t kNodes = 5;

// One way of storing layer 0. The flag becomes the layer's Float setting and also picks how
// ReadOneByOne adds, so it has to agree with the kind of number the cells hold.
struct KindCase {
  std::string name;
  spatial::Cells cells;
  bool is_float;
};

std::vector<KindCase> Kinds() {
  // One entry per node, each a position below 3, the number of palette values listed further down.
  auto palette_index = std::make_shared<spatial::MapIndex>(spatial::MapIndex{.Values = {1, 0, 1, 2, 0}});
  // This is 2^62, so one such value fits but two add up to 2^63, one past the largest int64_t.
  // Nodes 1 and 2 hold it in the int64 case, and node 0 links to both, which makes its sum
  // overflow.
  const int64_t big = std::numeric_limits<int64_t>::max() / 2 + 1;
  return {
      {"none", spatial::Cells{}, false},
      {"bits", std::make_shared<spatial::BitCells>(spatial::BitCells{.Values = {0b10110}, .Count = kNodes}), false},
      {"int8", std::make_shared<spatial::Int8Cells>(spatial::Int8Cells{{-3, 5, 0, 7, 1}}), false},
      {"int16", std::make_shared<spatial::Int16Cells>(spatial::Int16Cells{{300, -2, 9, 0, 4}}), false},
      {"int32", std::make_shared<spatial::Int32Cells>(spatial::Int32Cells{{1, 70000, -5, 2, 0}}), false},
      {"int64", std::make_shared<spatial::Int64Cells>(spatial::Int64Cells{{0, big, big, 3, 1}}), false},
      {"float", std::make_shared<spatial::FloatCells>(spatial::FloatCells{{0.5, -1.25, 0, 2.5, 9}}), true},
      {"palette",
       std::make_shared<spatial::PaletteCells>(spatial::PaletteCells{
           .Index = palette_index,
           .Values = {spatial::Number{.I = 0}, spatial::Number{.I = 4}, spatial::Number{.I = -1}}}),
       false},
      {"const", std::make_shared<spatial::ConstCells>(spatial::ConstCells{.Value = spatial::Number{.I = 6}}), false},
  };
}

// The sum, count and overflow of a node's neighbours read one by one through NeighbourAt.
struct OneByOne {
  spatial::Number sum{};
  int64_t count = 0;
  bool inexact = false;
};

// Builds the expected answer from Exits, NeighbourAt and Read alone, so the world's own sum and
// count are checked against a separate path. A repeated link is read, added and counted once for
// each time it appears.
OneByOne ReadOneByOne(const World& w, LocationID at, bool is_float) {
  OneByOne out;
  // Set before the loop so that a node without links still yields a zero of the layer's kind.
  out.sum.Float = is_float;
  for (int64_t i = 0; i < w.Exits(at); ++i) {
    const std::optional<LocationID> next = w.NeighbourAt(at, i);
    EXPECT_TRUE(next.has_value());
    const spatial::Number v = *w.Read(0, *next);
    // Counting goes on after an overflow, because the count is compared even when the sum is not.
    out.count += v.NonZero() ? 1 : 0;
    // Float layers add without an overflow check. For ints the builtin reports an overflow, and
    // the flag tested ahead of it then stops further additions.
    if (is_float) {
      out.sum.F += v.Float ? v.F : static_cast<double>(v.I);
    } else if (!out.inexact && __builtin_add_overflow(out.sum.I, v.I, &out.sum.I)) {
      out.inexact = true;
    }
  }
  return out;
}

TEST(WorldGraph, NeighbourSumsAndCountsMatchTheReadsOfEachNeighbour) {
  for (const bool directed : {false, true}) {
    for (const KindCase& kind : Kinds()) {
      // A fresh environment for each case, since its first layer is altered before the world is
      // built from it.
      std::shared_ptr<spatial::Environment> env = testing::Topology(kNodes, kEdges, directed);
      env->Layers[0].Float = kind.is_float;
      env->Layers[0].Cells = kind.cells;
      const std::vector<bool> written(1, false);  // the layer read as compiled, of this kind
      auto w = World::New(env, {}, &written, model::UpdateMode::kAsync);
      const std::string name = kind.name + (directed ? " directed" : " undirected");
      for (int64_t n = 0; n < kNodes; ++n) {
        const LocationID at(n);
        const OneByOne want = ReadOneByOne(*w, at, kind.is_float);
        const std::optional<NeighbourSum> sum = w->SumNeighbours(0, at);
        // Must be an ASSERT: the lines below dereference the optional, and an EXPECT would carry
        // on with an empty one.
        ASSERT_TRUE(sum.has_value()) << name << " node " << n;
        EXPECT_EQ(sum->Inexact, want.inexact) << name << " node " << n;
        // After an overflow only the flag is compared, as the partial sum is no usable total.
        if (!want.inexact) {
          EXPECT_EQ(sum->Sum, want.sum) << name << " node " << n;
        }
        EXPECT_EQ(w->CountNeighbours(0, at), want.count) << name << " node " << n;
      }
    }
  }
}

TEST(WorldGraph, NeighbourAtKeepsLinkOrderAndRefusesWhatIsNoNeighbour) {
  // Directed, so that node 3 has incoming links but no exits; undirected links would give it
  // neighbours and break the incoming_only case.
  auto w = World::New(testing::Topology(kNodes, kEdges, /*directed=*/true), {}, nullptr, model::UpdateMode::kAsync);
  const LocationID n0(0);
  EXPECT_EQ(w->Exits(n0), 4);
  const int64_t want[] = {1, 2, 3, 1};  // edge order, the repeated link twice
  for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(w->NeighbourAt(n0, i), LocationID(want[i])) << i;
  struct Case {
    std::string name;
    LocationID at;
    int64_t i;
  };
  const Case refused[] = {
      {"past_the_last_link", n0, 4},
      {"negative_position", n0, -1},
      {"lowest_position", n0, std::numeric_limits<int64_t>::min()},
      {"no_links", LocationID(4), 0},
      {"incoming_only", LocationID(3), 0},
      {"beyond_the_nodes", LocationID(kNodes), 0},
      {"negative_node", LocationID(-1), 0},
      {"unplaced", LocationID::Unplaced(), 0},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(w->NeighbourAt(c.at, c.i), std::nullopt) << c.name;
    // Sums and reads are refused only where the location is no node. Nodes 3 and 4 exist and
    // merely lack outgoing links, and the rows with a position other than 0 use the valid node 0,
    // so both groups are left out.
    if (c.i == 0 && c.at != LocationID(3) && c.at != LocationID(4)) {
      EXPECT_EQ(w->SumNeighbours(0, c.at), std::nullopt) << c.name;
      EXPECT_EQ(w->Read(0, c.at), std::nullopt) << c.name;
    }
  }
  // The links 0-3 and 2-3 arrive here, although node 3 has no neighbour to leave to.
  EXPECT_EQ(w->InDegree(LocationID(3)), 2);
}

}  // namespace
}  // namespace ot::space
