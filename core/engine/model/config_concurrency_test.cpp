/*
 * Starts several threads on one const Config that look up machines by name while racing to fill an
 * environment cache. Threads record what they see in atomic counters and one slot each; the main
 * thread checks the results after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "core/engine/model/config.h"

namespace ot::model {
namespace {

// A compiled Config is shared read-only between partitions and runs while its environment's
// caches fill on first use: readers must see consistent records and every cache built once.
TEST(Config, ReadFromManyThreadsWhileEnvironmentCachesFill) {
  Config cfg;
  for (const char* name : {"Shop", "Customer", "Courier"}) {
    // The index is taken before the push, so it is the position the machine is about to get: Shop
    // 0, Customer 1, Courier 2.
    cfg.StateMachineIndex[name] = static_cast<MachineIdx>(cfg.StateMachines.size());
    cfg.StateMachines.push_back(StateMachine{.Name = name});
  }
  auto env = std::make_shared<spatial::Environment>();
  env->Rows = 8;
  env->Cols = 8;
  cfg.Environment = env;
  const Config& shared = cfg;

  constexpr int kThreads = 8;
  std::atomic<int> adjacency_builds{0};
  std::atomic<int> wrong{0};
  std::vector<const spatial::Adjacency*> seen(kThreads, nullptr);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Holds each thread until all eight have arrived, so that their first cache requests
      // overlap.
      start.arrive_and_wait();
      for (int round = 0; round < 50; ++round) {
        const StateMachine* courier = shared.GetStateMachine("Courier");
        if (courier == nullptr || courier->Name != "Courier") ++wrong;
        if (shared.GetStateMachine("Nobody") != nullptr) ++wrong;
        auto adjacency = shared.Environment->Derivatives.Adjacent([&] {
          ++adjacency_builds;
          auto built = std::make_shared<spatial::Adjacency>();
          built->Offsets.assign(static_cast<size_t>(shared.Environment->CellCount()) + 1, 0);
          return built;
        });
        // The 8 by 8 grid has 64 cells, and the builder allots one offset more.
        if (adjacency->Offsets.size() != 65) ++wrong;
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
        seen[t] = adjacency.get();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(adjacency_builds.load(), 1);
  for (const auto* adjacency : seen) EXPECT_EQ(adjacency, seen[0]) << "every reader shares the one built table";
}

}  // namespace
}  // namespace ot::model
