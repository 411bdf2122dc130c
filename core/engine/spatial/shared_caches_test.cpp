/*
 * Races eight threads for the lazily built values of one environment, then checks them against a
 * build made by one thread. Each thread records pointers and a copy of the labels in its own
 * element of a vector, and the main thread compares them after joining. Equal pointers show that
 * one object was shared; equal contents show that it was complete.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "core/engine/spatial/grid_test_util.h"
#include "core/engine/spatial/neighbours.h"
#include "core/engine/spatial/steps.h"
#include "core/engine/spatial/walls.h"

namespace ot::spatialalgo {
namespace {

// Eight threads ask one compiled grid for its shared wall structure, tables, adjacency and
// component labels at once: each is built once and every thread sees the same complete value.
TEST(SharedCaches, EightThreadsGetOneBuildOfEach) {
  constexpr int kThreads = 8;
  const auto env = testing::Grid({"..#.....", "..#.##..", "....#...", "###.#.#."}, spatial::Neighbourhood::kMoore);
  struct Seen {
    const spatial::Topology* topology = nullptr;
    const spatial::PathTables* tables = nullptr;
    const spatial::Adjacency* adjacency = nullptr;
    std::vector<int32_t> labels;
  };
  std::vector<Seen> seen(kThreads);
  // Releases the threads only when all eight have arrived, so that their first requests overlap.
  std::latch start(kThreads);
  auto work = [&](int id) {
    start.arrive_and_wait();
    Seen& mine = seen[static_cast<size_t>(id)];
    // Even threads ask for tables at once, odd ones for the topology alone, so both kinds of first
    // request race.
    const spatial::DerivedPair pair = Derived(*env, id % 2 == 0);
    const spatial::DerivedPair with_tables = Derived(*env, true);
    mine.topology = pair.Topology.get();
    mine.tables = with_tables.Tables.get();
    mine.adjacency = Adjacent(*env).get();
    Label(*pair.Topology, 1);
    const std::span<const int32_t> labels = pair.Topology->Components();
    // Copied inside the thread, right after Label, so that the labels compared later are those
    // this thread saw.
    mine.labels.assign(labels.begin(), labels.end());
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  for (std::thread& t : threads) t.join();

  // What one thread alone would build.
  const auto alone = BuildTopology(*env, env->Layers);
  Label(*alone, 1);
  const std::vector<int32_t> want(alone->Components().begin(), alone->Components().end());
  const auto tables = BuildTables(*alone);
  ASSERT_NE(seen[0].tables, nullptr);
  EXPECT_EQ(seen[0].topology->Masks, alone->Masks);
  EXPECT_EQ(seen[0].tables->Dist, tables->Dist);
  EXPECT_EQ(seen[0].tables->Dir, tables->Dir);
  // 4 x 8 cells times 8 moore slots is 256 entries, cells at the edge included.
  EXPECT_EQ(seen[0].adjacency->Targets.size(), 32u * 8u);
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[static_cast<size_t>(i)].topology, seen[0].topology);
    EXPECT_EQ(seen[static_cast<size_t>(i)].tables, seen[0].tables);
    EXPECT_EQ(seen[static_cast<size_t>(i)].adjacency, seen[0].adjacency);
    EXPECT_EQ(seen[static_cast<size_t>(i)].labels, want);
  }
}

}  // namespace
}  // namespace ot::spatialalgo
