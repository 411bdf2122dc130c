// Search: the reusable scratch that answers shortest-path questions of expressions.
//
//   Search s;                                              // one per partition
//   s.PathDistance(world, from, to);                       // steps, or nullopt when unreachable
//   s.PathDirection(world, from, to);                      // direction code 0..8 of the first step
//   s.RouteToward(*world.Graph(), target);                 // Dijkstra row on a topology
//
// On a grid: an A* search backward from the target over passable cells, with a memo of the last
// question; the environment's all-pairs tables where it has them; otherwise distance fields that
// a target earns once A* searches toward it have closed, in total, a twenty-fifth of the grid.
// The cell table is never cleared between searches (generation stamps) and the heap pushes
// duplicates instead of decreasing keys. Memo, fields and routes are invalidated by comparing
// the world and its walls counter (grid) or the graph (topology).
//
// Ties: heap entries are ordered by f, then h, then push order; a direction takes the first
// candidate in step order (north, west, south, east, then the diagonals; toroidal half-way
// ties first) that lies on a shortest path.
//
// Thread safety: a Search is used by one task at a time. Graph routes of small graphs are
// shared through the graph's route table (first stored wins); component labelling takes the
// topology's own lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/model/spatial/graph.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/model/spatial/path_tables.h"
#include "core/engine/model/spatial/route.h"
#include "core/engine/spatial/routes.h"

namespace ot::space {

class World;

// Graphs of at most this many nodes share their routes across searches and partitions.
inline constexpr int64_t kSharedRouteNodes = 1024;
// Distance fields and cached routes stay within this many bytes.
inline constexpr int64_t kCacheBytes = int64_t{1} << 26;
// A target earns a field after A* work of this many times the cells it closed reaches the
// cell count.
inline constexpr int64_t kChargePerCell = 25;

// What a search has done, for tests and diagnostics.
struct SearchStats {
  int64_t Searches = 0;     // A* searches started
  int64_t Settled = 0;      // cells the last A* search closed (distance and direction together)
  int64_t FieldsBuilt = 0;  // distance fields filled
};

class Search {
 public:
  Search() = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Grid questions: steps from `from` to `to`, and the direction code of the first step.
  std::optional<int64_t> PathDistance(const World& world, spatial::LocationID from, spatial::LocationID to);
  std::optional<int64_t> PathDirection(const World& world, spatial::LocationID from, spatial::LocationID to);

  // The route toward `target` (0 <= target < nodes) of a linked graph.
  const spatial::Route& RouteToward(const spatial::Graph& graph, int64_t target);
  // Routes this search keeps for large graphs, and how many it may keep for `nodes` nodes.
  int64_t RoutesKept() const { return static_cast<int64_t>(routes_.entries.size()); }
  static int64_t RouteCapacity(int64_t nodes);

  const SearchStats& Stats() const { return stats_; }

 private:
  struct SearchCell {
    uint32_t stamp = 0;
    int32_t g = 0;
  };
  struct HeapNode {
    int32_t f = 0;
    int32_t h = 0;
    uint32_t seq = 0;
    int32_t cell = 0;
  };
  struct PathMemo {
    const World* grid = nullptr;
    uint64_t walls = 0;
    spatial::LocationID from{};
    spatial::LocationID to{};
    int32_t distance = 0;
    bool ok = false;
    bool direction_ready = false;
    int64_t direction = 0;
  };
  struct AllPairs {
    const spatial::PathTables* tables = nullptr;  // owned by the world's lattice
  };
  struct FieldEntry {
    int64_t target = -1;
    uint64_t used = 0;
    std::vector<int32_t> dist{};
  };
  struct FieldRent {
    int64_t target = -1;
    int64_t work = 0;
    uint64_t used = 0;  // 0: empty slot
  };
  struct Earned {
    const World* grid = nullptr;
    uint64_t walls = 0;
    uint64_t tick = 0;
    std::vector<FieldEntry> entries{};
    std::array<FieldRent, 64> pending{};
    std::vector<int32_t> queue{};

    // The target's distance list, built once it has earned one; null otherwise.
    const std::vector<int32_t>* Field(const World& world, int64_t target, SearchStats& stats);
    // The target's pending slot, or the least recently used one reset to it.
    FieldRent& Rent(int64_t target);
  };
  struct RouteEntry {
    int64_t target = -1;
    uint64_t used = 0;
    std::unique_ptr<spatial::Route> route{};
  };
  struct RouteCache {
    const spatial::Graph* graph = nullptr;
    uint64_t tick = 0;
    std::vector<RouteEntry> entries{};
  };

  // The distance search; fills the memo.
  void Run(const World& world, spatial::LocationID from, spatial::LocationID to);
  // Asks the distance-field provider; true when it answered (the memo is then filled).
  bool Field(const World& world, int64_t source, int64_t target);
  void Open(int64_t cell, int32_t g, int32_t h);
  // Closes cells until `goal` is closed, the heap is empty or its smallest f exceeds `limit`;
  // returns the number of cells closed.
  int64_t Settle(const World& world, int64_t source, int64_t goal, int64_t limit);
  void Expand(const World& world, int64_t cell, int64_t source);
  void Charge(int64_t target, int64_t settled);
  bool IsOpen(int64_t cell) const { return cells_[static_cast<size_t>(cell)].stamp == gen_; }
  bool IsClosed(int64_t cell) const { return cells_[static_cast<size_t>(cell)].stamp == (gen_ | 1u); }
  void Push(HeapNode node);
  HeapNode Pop();

  std::variant<std::monostate, AllPairs, Earned> fields_{};
  const World* field_grid_ = nullptr;
  uint32_t gen_ = 0;
  std::vector<SearchCell> cells_{};
  std::vector<HeapNode> heap_{};
  uint32_t seq_ = 0;
  PathMemo memo_{};
  RouteCache routes_{};
  spatialalgo::RouteScratch scratch_{};
  SearchStats stats_{};
};

}  // namespace ot::space
