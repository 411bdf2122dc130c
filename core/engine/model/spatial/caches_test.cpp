/*
 * Exercises the caches that hang off shared environments and graphs: route rows, derived
 * topologies with their path tables, adjacency and component labels. The first tests pin down the
 * rules on one thread, using counters in the builders to show when a build runs. The last test
 * runs the same caches from eight threads and checks that each value is built once, is seen whole
 * and keeps its address.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <latch>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/location.h"

namespace ot::spatial {
namespace {

// A route whose every entry names `mark`, so that a reader can tell a complete row.
std::unique_ptr<Route> MarkedRoute(int64_t nodes, int32_t mark) {
  auto route = std::make_unique<Route>();
  route->Dist.assign(static_cast<size_t>(nodes), static_cast<double>(mark));
  route->Next.assign(static_cast<size_t>(nodes), mark);
  return route;
}

// Both arrays must have `nodes` entries, and every entry must carry the mark found in the first
// one. A row that was half filled, or mixed from two writers with different marks, fails.
bool Complete(const Route& route, int64_t nodes) {
  if (route.Dist.size() != static_cast<size_t>(nodes) || route.Next.size() != route.Dist.size()) return false;
  for (size_t i = 0; i < route.Next.size(); ++i) {
    if (route.Next[i] != route.Next[0] || route.Dist[i] != static_cast<double>(route.Next[0])) return false;
  }
  return true;
}

// A topology whose masks are all `mask`.
std::shared_ptr<const Topology> MaskedTopology(const Environment& env, uint16_t mask) {
  auto topo = std::make_shared<Topology>(env.Shape());
  topo->Masks.assign(static_cast<size_t>(env.CellCount()), mask);
  return topo;
}

// Labels every cell with one more than the number of open cells before it (a stand-in for
// real labelling that touches every cell).
void CountingFill(std::span<const uint16_t> masks, std::vector<int32_t>& components, std::vector<int32_t>& queue) {
  // Clearing to 0 first gives closed cells their label, since the loop below writes only the open
  // ones. Masks {256, 0, 256} thus become {1, 0, 2}.
  components.assign(masks.size(), 0);
  queue.reserve(masks.size());
  int32_t next = 0;
  for (size_t i = 0; i < masks.size(); ++i) {
    if ((masks[i] & 256) != 0) components[i] = ++next;
  }
}

TEST(RouteTable, RowAndStore) {
  RouteTable table;
  // A store is refused until a call of Row has given the table its size, so callers look up a row
  // before they store one.
  EXPECT_EQ(table.Store(0, MarkedRoute(3, 9)), nullptr) << "not sized yet";
  EXPECT_EQ(table.Row(3, 1), nullptr);
  EXPECT_EQ(table.Row(3, 3), nullptr) << "outside the table";
  EXPECT_EQ(table.Row(3, -1), nullptr);

  const Route* first = table.Store(1, MarkedRoute(3, 1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Next[0], 1);
  // The losing store gets the row already held, not its own, so a caller must go on with the
  // returned pointer and drop the one it passed in.
  const Route* second = table.Store(1, MarkedRoute(3, 2));
  EXPECT_EQ(second, first) << "the first stored row wins";
  EXPECT_EQ(table.Row(3, 1), first);
  EXPECT_EQ(table.Row(3, 0), nullptr);
  EXPECT_EQ(table.Store(5, MarkedRoute(3, 5)), nullptr) << "outside the table";
  // The size is fixed by the first Row.
  EXPECT_EQ(table.Row(10, 5), nullptr);
  EXPECT_EQ(table.Store(5, MarkedRoute(3, 5)), nullptr);
}

TEST(Derivatives, BuildOnce) {
  auto env = std::make_unique<Environment>();
  env->Rows = 2;
  env->Cols = 3;
  int topologies = 0;
  int tables = 0;
  auto build_topology = [&] {
    ++topologies;
    return MaskedTopology(*env, 256);
  };
  // Returns null on purpose: the attempt itself must be remembered, not only a result.
  auto build_none = [&](const Topology&) {
    ++tables;
    return std::shared_ptr<const PathTables>();
  };

  const DerivedPair plain = env->Derivatives.Derived(false, build_topology, build_none);
  ASSERT_NE(plain.Topology, nullptr);
  EXPECT_EQ(plain.Tables, nullptr);
  EXPECT_EQ(tables, 0) << "tables not asked for";

  const DerivedPair asked = env->Derivatives.Derived(true, build_topology, build_none);
  // Compares pointers, so this holds only if the second call hands out the very same topology, not
  // an equal one.
  EXPECT_EQ(asked.Topology, plain.Topology);
  EXPECT_EQ(asked.Tables, nullptr);
  EXPECT_EQ(tables, 1);
  // An attempt that yielded no tables is not repeated.
  (void)env->Derivatives.Derived(true, build_topology, build_none);
  EXPECT_EQ(tables, 1);
  EXPECT_EQ(topologies, 1);

  int adjacencies = 0;
  auto build_adjacency = [&] {
    ++adjacencies;
    // One offset is the smallest valid adjacency: it describes zero nodes.
    return std::make_shared<const Adjacency>(Adjacency{.Offsets = {0}});
  };
  const auto a = env->Derivatives.Adjacent(build_adjacency);
  EXPECT_EQ(env->Derivatives.Adjacent(build_adjacency), a);
  EXPECT_EQ(adjacencies, 1);
}

TEST(Derivatives, TablesBuiltFromTheSharedTopology) {
  auto env = std::make_unique<Environment>();
  env->Rows = 1;
  env->Cols = 2;
  const Topology* seen = nullptr;
  const DerivedPair d = env->Derivatives.Derived(
      true, [&] { return MaskedTopology(*env, 256); },
      [&](const Topology& t) {
        // The address is kept so that the check below can tell the shared topology from a copy of
        // it.
        seen = &t;
        return std::make_shared<const PathTables>(PathTables{.P = 2});
      });
  EXPECT_EQ(seen, d.Topology.get());
  ASSERT_NE(d.Tables, nullptr);
  EXPECT_EQ(d.Tables->P, 2);
}

TEST(Topology, LabelOncePerWallVersion) {
  Topology topo(Shape{.Rows = 1, .Cols = 3});
  topo.Masks = {256, 0, 256};
  EXPECT_TRUE(topo.Components().empty());
  int fills = 0;
  auto fill = [&](std::span<const uint16_t> masks, std::vector<int32_t>& components, std::vector<int32_t>& queue) {
    ++fills;
    CountingFill(masks, components, queue);
  };
  topo.Label(1, fill);
  topo.Label(1, fill);
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(std::vector<int32_t>(topo.Components().begin(), topo.Components().end()), (std::vector<int32_t>{1, 0, 2}));
  // Opening the middle cell changes the labels from {1, 0, 2} to {1, 2, 3}, but they are
  // recomputed only because the next call also passes a new version.
  topo.Masks[1] = 256;
  topo.Label(2, fill);
  EXPECT_EQ(fills, 2);
  EXPECT_EQ(std::vector<int32_t>(topo.Components().begin(), topo.Components().end()), (std::vector<int32_t>{1, 2, 3}));
  topo.Label(1, fill);
  EXPECT_EQ(fills, 3) << "an earlier version is a change too";
}

// Several threads read one shared grid and one shared topology while every cache fills.
TEST(Caches, ConcurrentReadersAndFills) {
  constexpr int kThreads = 8;
  constexpr int64_t kNodes = 16;
  constexpr int kRounds = 20;

  auto grid = std::make_shared<Environment>();
  grid->Rows = 20;
  grid->Cols = 30;
  grid->Markers = {{"gate", LocationID::FromGrid(3, 4)}};
  const int64_t cells = grid->CellCount();

  auto graph = std::make_shared<Graph>();
  // The graph is filled before any thread starts; during the test only its route table changes.
  for (int32_t i = 0; i < kNodes; ++i) {
    graph->IDs.push_back("n" + std::to_string(i));
    graph->NodeIndex[graph->IDs.back()] = i;
  }
  auto topo_env = std::make_shared<Environment>();
  topo_env->Graph = graph;

  std::atomic<int> topology_builds{0};
  std::atomic<int> table_builds{0};
  std::atomic<int> adjacency_builds{0};
  std::atomic<int> label_fills{0};
  std::atomic<int> incomplete{0};
  std::atomic<int> wrong_reads{0};
  // winners[t]: how many stores of target t returned the caller's own row.
  std::vector<std::atomic<int>> winners(kNodes);
  // Each thread writes only its own element of `seen` and `topologies`, so these need no lock.
  std::vector<std::vector<const Route*>> seen(kThreads, std::vector<const Route*>(kNodes, nullptr));
  std::vector<const Topology*> topologies(kThreads, nullptr);
  // Holds every thread until all eight have arrived, so that the first builds really compete.
  std::latch start(kThreads);

  auto work = [&](int id) {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      // Plain reads, no lock.
      if (grid->Index(LocationID::FromGrid(19, 29)) != cells - 1) ++wrong_reads;
      const Result<LocationID> gate = Resolve(grid.get(), "gate");
      if (!gate || *gate != LocationID::FromGrid(3, 4)) ++wrong_reads;
      if (Format(topo_env.get(), LocationID(5)) != "n5") ++wrong_reads;

      // Tables are requested in even rounds only. Round 0 is even, so all threads compete for the
      // one table build at once, while odd rounds mix in calls that do not ask for them.
      const DerivedPair d = grid->Derivatives.Derived(
          round % 2 == 0,
          [&] {
            ++topology_builds;
            return MaskedTopology(*grid, 256 | 0x0F);
          },
          [&](const Topology& t) {
            ++table_builds;
            auto tables = std::make_shared<PathTables>();
            tables->P = static_cast<int64_t>(t.Masks.size());
            tables->Passable.assign(t.Masks.size(), 7);
            return std::shared_ptr<const PathTables>(std::move(tables));
          });
      if (d.Topology == nullptr || d.Topology->Masks.size() != static_cast<size_t>(cells) ||
          d.Topology->Masks.back() != (256 | 0x0F)) {
        ++incomplete;
        // The rest of the round reads through d.Topology, so it is skipped when the topology is
        // missing or wrong.
        continue;
      }
      if (d.Tables != nullptr && (d.Tables->P != cells || d.Tables->Passable.back() != 7)) ++incomplete;
      if (topologies[static_cast<size_t>(id)] == nullptr) topologies[static_cast<size_t>(id)] = d.Topology.get();
      if (topologies[static_cast<size_t>(id)] != d.Topology.get()) ++incomplete;

      const auto adjacency = grid->Derivatives.Adjacent([&] {
        ++adjacency_builds;
        auto a = std::make_shared<Adjacency>();
        // Offsets run from 0 to 600, one more than the cells, which gives every cell exactly one
        // target.
        for (int64_t c = 0; c <= cells; ++c) a->Offsets.push_back(static_cast<int32_t>(c));
        a->Targets.assign(static_cast<size_t>(cells), 1);
        return std::shared_ptr<const Adjacency>(std::move(a));
      });
      if (adjacency->Offsets.size() != static_cast<size_t>(cells + 1) || adjacency->Of(cells - 1).size() != 1) {
        ++incomplete;
      }

      // Labelling happens after Derived has returned, because a builder running under the
      // derivatives mutex must not label. All threads pass version 1, so a single fill serves them
      // all.
      d.Topology->Label(
          1, [&](std::span<const uint16_t> masks, std::vector<int32_t>& components, std::vector<int32_t>& queue) {
            ++label_fills;
            CountingFill(masks, components, queue);
          });
      const std::span<const int32_t> labels = d.Topology->Components();
      // Every cell is open here, so the labels count 1 to 600 and the last equals the cell count.
      if (labels.size() != static_cast<size_t>(cells) || labels.back() != cells) ++incomplete;

      // Readers and writers of route rows.
      for (int64_t t = 0; t < kNodes; ++t) {
        // This lookup also sizes the table, so the store below cannot come too early.
        const Route* row = graph->Routes.Row(kNodes, t);
        // Threads take turns by parity: in round 0 the even ids may store, in round 1 the odd
        // ones, and the others only read.
        if (row == nullptr && (id + round) % 2 == 0) {
          auto mine = MarkedRoute(kNodes, id);
          // Taken before the move empties `mine`; comparing it with the returned pointer shows
          // whether this thread's row was kept.
          const Route* own = mine.get();
          row = graph->Routes.Store(t, std::move(mine));
          if (row == own) ++winners[static_cast<size_t>(t)];
        }
        if (row == nullptr) continue;
        if (!Complete(*row, kNodes)) ++incomplete;
        // A reference to this thread's slot for target t: the first row seen is recorded, and
        // every later one must have the same address.
        const Route*& first = seen[static_cast<size_t>(id)][static_cast<size_t>(t)];
        if (first == nullptr) first = row;
        if (first != row) ++incomplete;  // a stored row never changes
      }
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  // The plain vectors may be read only after all threads have been joined.
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(wrong_reads.load(), 0);
  EXPECT_EQ(incomplete.load(), 0);
  EXPECT_EQ(topology_builds.load(), 1);
  EXPECT_EQ(table_builds.load(), 1);
  EXPECT_EQ(adjacency_builds.load(), 1);
  EXPECT_EQ(label_fills.load(), 1);
  for (int64_t t = 0; t < kNodes; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(winners[static_cast<size_t>(t)].load(), 1) << "exactly one store wins";
    const Route* stored = graph->Routes.Row(kNodes, t);
    ASSERT_NE(stored, nullptr);
    for (int i = 0; i < kThreads; ++i) {
      const Route* got = seen[static_cast<size_t>(i)][static_cast<size_t>(t)];
      if (got != nullptr) {
        EXPECT_EQ(got, stored) << "thread " << i;
      }
    }
  }
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(topologies[static_cast<size_t>(i)], topologies[0]);
}

}  // namespace
}  // namespace ot::spatial
