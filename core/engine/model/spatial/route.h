// Route rows toward target nodes and the table that shares them.
//
//   const Route* row = graph.Routes.Row(graph.Nodes(), target);
//   if (row == nullptr) {
//     auto fresh = std::make_unique<Route>();
//     ... fill it completely ...
//     row = graph.Routes.Store(target, std::move(fresh));   // the first stored row wins
//   }
//
// Thread safety: RouteTable may be used from any number of threads at once. The table is
// sized exactly once (by the first Row); each entry goes from empty to a row by one
// compare-and-swap and never changes again, so a reader sees either no row or a complete one.
// Stored rows are owned by the table and live as long as it does. Row and Store allocate
// nothing (Row's first call sizes the table).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ot::spatial {

// One row toward one target node.
struct Route {
  std::vector<double> Dist{};   // cost from each node to the target; +inf when unreachable
  std::vector<int32_t> Next{};  // first node on such a path; the target at the target; -1
};

class RouteTable {
 public:
  RouteTable() = default;
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;
  ~RouteTable();

  // Sizes the table to `nodes` empty entries on its first call (later calls keep the first
  // size), then gives the row stored for `target`, or null when none is stored yet or the
  // target lies outside the table.
  const Route* Row(int64_t nodes, int64_t target) const;

  // Stores `route` for `target` when no row is stored yet and gives the row stored afterwards:
  // `route` itself when it won, otherwise the earlier row (and `route` is dropped). Call Row
  // first; on a table not yet sized, or a target outside it, nothing is stored and the result
  // is null.
  const Route* Store(int64_t target, std::unique_ptr<Route> route) const;

 private:
  mutable std::once_flag sized_;
  mutable std::atomic<bool> ready_{false};
  mutable std::vector<std::atomic<const Route*>> rows_;
};

}  // namespace ot::spatial
