// Derivatives: the structures derived lazily from a compiled grid environment and shared by
// every partition and run of it: the wall topology, the all-pairs path tables and the grid
// adjacency.
//
//   DerivedPair d = env.Derivatives.Derived(/*with_tables=*/true,
//       [&] { return BuildWalls(env); },                        // -> shared_ptr<const Topology>
//       [&](const Topology& t) { return BuildPaths(t); });      // -> shared_ptr<const PathTables>
//   std::shared_ptr<const Adjacency> adj = env.Derivatives.Adjacent([&] { return Neighbours(env); });
//
// Thread safety: every accessor may be called from any number of threads. Each holds the
// derivatives mutex while it looks and builds, and releases it on every way out; each slot is
// built at most once and never replaced, so every caller gets the same complete value. A
// builder runs under the mutex and must take no other guard (it must not call back into these
// accessors nor label a topology). The values handed out live as long as any holder.
#pragma once

#include <memory>
#include <mutex>

#include "core/engine/model/spatial/adjacency.h"
#include "core/engine/model/spatial/path_tables.h"
#include "core/engine/model/spatial/wall_topology.h"

namespace ot::spatial {

// The shared wall topology and, when asked for and within limits, the shared path tables.
struct DerivedPair {
  std::shared_ptr<const spatial::Topology> Topology{};
  std::shared_ptr<const PathTables> Tables{};  // null when never asked for or not built
};

class Derivatives {
 public:
  Derivatives() = default;
  Derivatives(const Derivatives&) = delete;
  Derivatives& operator=(const Derivatives&) = delete;

  // The topology, built by build_topology() on the first call (it must return a topology,
  // never null); with `with_tables`, also the
  // tables, built by build_tables(topology) on the first such call. A null result from
  // build_tables is remembered too: the tables are attempted once only.
  template <class BuildTopology, class BuildTables>
  DerivedPair Derived(bool with_tables, BuildTopology&& build_topology, BuildTables&& build_tables) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (topology_ == nullptr) topology_ = build_topology();
    if (with_tables && !tables_ready_) {
      tables_ = build_tables(static_cast<const spatial::Topology&>(*topology_));
      tables_ready_ = true;
    }
    return DerivedPair{topology_, tables_};
  }

  // The adjacency, built by build() on the first call.
  template <class Build>
  std::shared_ptr<const spatial::Adjacency> Adjacent(Build&& build) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (adjacency_ == nullptr) adjacency_ = build();
    return adjacency_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::shared_ptr<const spatial::Topology> topology_{};
  mutable std::shared_ptr<const PathTables> tables_{};
  mutable bool tables_ready_ = false;  // a build of the tables was attempted
  mutable std::shared_ptr<const spatial::Adjacency> adjacency_{};
};

}  // namespace ot::spatial
