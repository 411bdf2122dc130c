/*
 * Answers shortest-path queries between cells of a walled grid, and hands out routes toward a
 * target node of a graph. A path query passes through Run, which tries the one-entry memo, then a
 * distance field or all-pairs table, and only then an A* search growing from the target back to
 * the source. PathDirection may resume that same search, so the heap, the cell stamps and the memo
 * must all belong to the latest Run. The cells each search settles are charged to its target, and
 * a target charged enough gets a full distance field that answers later queries without searching.
 */
#include "core/engine/runtime/space/search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/model/spatial/direction.h"
#include "core/engine/runtime/space/world.h"
#include "core/engine/spatial/neighbour_cell.h"
#include "core/engine/spatial/neighbours.h"
#include "core/engine/spatial/steps.h"
#include "core/engine/spatial/walls.h"

namespace ot::space {
namespace {

using spatial::LocationID;

// In the path tables this value marks both a cell without a table index and a pair without a path.
constexpr uint16_t kUnreachable16 = 65535;

// The shorter way round one axis of a ring of `size` cells.
int64_t AxisSteps(int64_t d, int64_t size, bool torus) {
  d = std::llabs(d);
  // On a ring of 10 cells, a difference of 9 becomes min(9, 1) = 1.
  if (torus) d = std::min(d, size - d);
  return d;
}

// Single steps between two cells: Manhattan under von_neumann, Chebyshev under moore, each
// axis the shorter way round on a toroidal grid.
int32_t Steps(const spatial::Shape& shape, int64_t a, int64_t b) {
  const bool torus = shape.Boundary == spatial::Boundary::kToroidal;
  const int64_t rows = AxisSteps(a / shape.Cols - b / shape.Cols, shape.Rows, torus);
  const int64_t cols = AxisSteps(a % shape.Cols - b % shape.Cols, shape.Cols, torus);
  if (shape.Neighbourhood == spatial::Neighbourhood::kMoore) return static_cast<int32_t>(std::max(rows, cols));
  return static_cast<int32_t>(rows + cols);
}

// Heap order: smaller f, then smaller h, then the earlier push.
bool Less(int32_t fa, int32_t ha, uint32_t sa, int32_t fb, int32_t hb, uint32_t sb) {
  // On equal f the smaller h wins, so the search prefers cells nearer its goal: with f 7 on both
  // sides, h 2 leaves before h 3. The push number settles what is left, which makes the order
  // total and the results repeatable.
  if (fa != fb) return fa < fb;
  if (ha != hb) return ha < hb;
  return sa < sb;
}

}  // namespace

// Budgets 12 bytes per node for each route. The lower bound of 1 keeps one route even when it
// alone exceeds the budget, and the inner max avoids dividing by zero on an empty graph.
int64_t Search::RouteCapacity(int64_t nodes) {
  return std::clamp<int64_t>(kCacheBytes / (12 * std::max<int64_t>(nodes, 1)), 1, 64);
}

// Sifts up by moving a hole: larger parents are copied down, and the node is stored once at the
// end.
void Search::Push(HeapNode node) {
  heap_.push_back(node);
  size_t k = heap_.size() - 1;
  while (k > 0) {
    const size_t parent = (k - 1) / 2;
    const HeapNode& p = heap_[parent];
    if (!Less(node.f, node.h, node.seq, p.f, p.h, p.seq)) break;
    heap_[k] = p;
    k = parent;
  }
  heap_[k] = node;
}

Search::HeapNode Search::Pop() {
  const HeapNode top = heap_.front();
  // The last node is copied before the heap shrinks, then sinks from the root until neither child
  // comes before it. With a single node, top and last are the same and nothing is left to sift.
  const HeapNode last = heap_.back();
  heap_.pop_back();
  const size_t n = heap_.size();
  if (n == 0) return top;
  size_t k = 0;
  for (;;) {
    size_t child = 2 * k + 1;
    if (child >= n) break;
    if (child + 1 < n) {
      const HeapNode& a = heap_[child];
      const HeapNode& b = heap_[child + 1];
      if (Less(b.f, b.h, b.seq, a.f, a.h, a.seq)) ++child;
    }
    const HeapNode& c = heap_[child];
    if (!Less(c.f, c.h, c.seq, last.f, last.h, last.seq)) break;
    heap_[k] = c;
    k = child;
  }
  heap_[k] = last;
  return top;
}

// Reopening a cell with a smaller g pushes a second heap node and leaves the old one in place;
// Settle drops the stale one when it surfaces.
void Search::Open(int64_t cell, int32_t g, int32_t h) {
  cells_[static_cast<size_t>(cell)] = SearchCell{.stamp = gen_, .g = g};
  Push(HeapNode{.f = g + h, .h = h, .seq = ++seq_, .cell = static_cast<int32_t>(cell)});
}

// The search walks backwards from the target but reads the mask of the cell it leaves, so the
// distances hold for the forward walk only while every way is open from both sides.
void Search::Expand(const World& world, int64_t cell, int64_t source) {
  const spatial::Shape shape = world.Walls()->Shape;
  const uint16_t mask = world.Walls()->Masks[static_cast<size_t>(cell)];
  const int32_t ng = cells_[static_cast<size_t>(cell)].g + 1;
  const auto row = static_cast<int32_t>(cell / shape.Cols);
  const auto col = static_cast<int32_t>(cell % shape.Cols);
  const int slots = spatial::Directions(shape.Neighbourhood);
  for (int j = 0; j < slots; ++j) {
    if ((mask & (1u << j)) == 0) continue;
    const int32_t next = spatialalgo::NeighbourCell(shape, row, col, j);
    if (next < 0 || IsClosed(next)) continue;
    // An equal g is skipped as well, so a cell is pushed again only for a strictly shorter way.
    if (IsOpen(next) && cells_[static_cast<size_t>(next)].g <= ng) continue;
    Open(next, ng, Steps(shape, next, source));
  }
}

// Closes cells until the goal is closed, the heap is empty or the smallest f exceeds the limit.
// The heap keeps its remaining nodes, so a later call with another goal continues where this one
// stopped. The estimate changes by at most one per step, so the g of a closed cell is final.
int64_t Search::Settle(const World& world, int64_t source, int64_t goal, int64_t limit) {
  int64_t closed = 0;
  while (!heap_.empty() && !IsClosed(goal) && heap_.front().f <= limit) {
    const HeapNode node = Pop();
    if (IsClosed(node.cell)) continue;
    // Generations are even: the even stamp means open, the odd one above it closed, and any other
    // value belongs to an earlier search.
    cells_[static_cast<size_t>(node.cell)].stamp = gen_ | 1u;
    ++closed;
    Expand(world, node.cell, source);
  }
  return closed;
}

void Search::Run(const World& world, LocationID from, LocationID to) {
  if (memo_.grid == &world && memo_.walls == world.WallsVersion() && memo_.from == from && memo_.to == to) return;
  // The memo is replaced before any check, so a query that fails early is remembered as well.
  memo_ = PathMemo{.grid = &world, .walls = world.WallsVersion(), .from = from, .to = to};
  const std::optional<int64_t> source = world.Index(from);
  const std::optional<int64_t> target = world.Index(to);
  if (!source || !target || !world.Passable(from) || !world.Passable(to)) return;
  // True means the question is settled, even when the answer is that no path exists.
  if (Field(world, *source, *target)) return;

  const spatial::Topology& walls = *world.Walls();
  spatialalgo::Label(walls, world.WallsVersion());
  const std::span<const int32_t> components = walls.Components();
  // Without this check an unreachable source would make the search exhaust the target's whole
  // component.
  if (components[static_cast<size_t>(*source)] != components[static_cast<size_t>(*target)]) return;

  const int64_t cells = world.CellCount();
  // A larger buffer from another world is reused as it is; the new generation makes its old stamps
  // meaningless.
  if (static_cast<int64_t>(cells_.size()) < cells) {
    cells_.assign(static_cast<size_t>(cells), SearchCell{});
    gen_ = 0;
  }
  gen_ += 2;
  if (gen_ == 0) {  // wrapped: stale stamps could now read as current
    std::fill(cells_.begin(), cells_.end(), SearchCell{});
    gen_ = 2;
  }
  heap_.clear();
  seq_ = 0;
  ++stats_.Searches;

  Open(*target, 0, Steps(walls.Shape, *target, *source));
  // A shortest path visits no cell twice, so its length stays below the cell count and this limit
  // never cuts it off.
  const int64_t settled = Settle(world, *source, *source, cells);
  stats_.Settled = settled;
  if (IsClosed(*source)) {
    memo_.distance = cells_[static_cast<size_t>(*source)].g;
    memo_.ok = true;
  }
  Charge(*target, settled);
}

std::optional<int64_t> Search::PathDistance(const World& world, LocationID from, LocationID to) {
  Run(world, from, to);
  if (!memo_.ok) return std::nullopt;
  return memo_.distance;
}

// Picks the first neighbour, in StepOrder's order, that lies on a shortest path, meaning its
// distance to the target is d - 1. A memo filled by Field already carries the direction, so the
// code below runs only after a search.
std::optional<int64_t> Search::PathDirection(const World& world, LocationID from, LocationID to) {
  Run(world, from, to);
  if (!memo_.ok) return std::nullopt;
  const int32_t d = memo_.distance;
  if (d == 0) return 0;
  if (memo_.direction_ready) return memo_.direction;

  const spatial::Topology& walls = *world.Walls();
  const spatial::Shape shape = walls.Shape;
  const int64_t source = *world.Index(from);
  const int64_t target = *world.Index(to);
  const uint16_t mask = walls.Masks[static_cast<size_t>(source)];
  const int slots = spatial::Directions(shape.Neighbourhood);
  const auto row = static_cast<int32_t>(source / shape.Cols);
  const auto col = static_cast<int32_t>(source % shape.Cols);

  struct Candidate {
    int32_t cell;
    int64_t code;
  };
  std::array<Candidate, 8> candidates{};
  size_t count = 0;
  for (const int8_t slot : spatialalgo::StepOrder(shape, source, target)) {
    if (slot >= slots || (mask & (1u << slot)) == 0) continue;
    const int32_t next = spatialalgo::NeighbourCell(shape, row, col, slot);
    // Steps ignores walls and so never overestimates: with d = 5, a neighbour at least 5 steps
    // from the target cannot be on a shortest path.
    if (next < 0 || Steps(shape, next, target) > d - 1) continue;
    candidates[count++] = Candidate{next, static_cast<int64_t>(spatial::kDirections[static_cast<size_t>(slot)])};
  }
  if (count == 0) return std::nullopt;

  // Some neighbour must be at d - 1, so when all earlier candidates fail the last one is right and
  // needs no search.
  int64_t chosen = candidates[count - 1].code;
  for (size_t k = 0; k + 1 < count; ++k) {
    const int32_t cell = candidates[k].cell;
    // No neighbour of the source can be nearer than d - 1, so an open cell with that g is already
    // exact.
    if (IsOpen(cell) && cells_[static_cast<size_t>(cell)].g == d - 1) {
      chosen = candidates[k].code;
      break;
    }
    // A neighbour on a shortest path has g = d - 1 and h = 1, so its f is d and the limit d is
    // enough to close it.
    const int64_t settled = Settle(world, source, cell, d);
    Charge(target, settled);
    if (IsClosed(cell) && cells_[static_cast<size_t>(cell)].g == d - 1) {
      chosen = candidates[k].code;
      break;
    }
  }
  memo_.direction_ready = true;
  memo_.direction = chosen;
  return chosen;
}

bool Search::Field(const World& world, int64_t source, int64_t target) {
  const AllPairs* pairs = std::get_if<AllPairs>(&fields_);
  // The source of answers is chosen again when the world changes or its tables are replaced or
  // dropped.
  if (&world != field_grid_ || (pairs != nullptr && pairs->tables != world.Tables())) {
    field_grid_ = &world;
    if (world.Tables() != nullptr) {
      fields_ = AllPairs{.tables = world.Tables()};
    } else if (!std::holds_alternative<Earned>(fields_)) {
      fields_ = Earned{};
    }
  }
  int64_t distance = -1;
  int64_t direction = 0;
  if (const AllPairs* all = std::get_if<AllPairs>(&fields_)) {
    const spatial::PathTables& t = *all->tables;
    const uint16_t i = t.Passable[static_cast<size_t>(source)];
    const uint16_t j = t.Passable[static_cast<size_t>(target)];
    if (i != kUnreachable16 && j != kUnreachable16) {
      // The product is taken in size_t: 60000 x 60000 would overflow 32 bits.
      const size_t k = static_cast<size_t>(i) * static_cast<size_t>(t.P) + j;
      if (t.Dist[k] != kUnreachable16) {
        distance = t.Dist[k];
        direction = t.Dir[k];
      }
    }
  } else if (Earned* earned = std::get_if<Earned>(&fields_)) {
    const std::vector<int32_t>* dist = earned->Field(world, target, stats_);
    if (dist == nullptr) return false;
    distance = (*dist)[static_cast<size_t>(source)];
    if (distance >= 0) {
      direction = static_cast<int64_t>(spatialalgo::FirstStep(*world.Walls(), source, target, *dist));
    }
  } else {
    return false;
  }
  memo_.ok = distance >= 0;
  memo_.distance = distance >= 0 ? static_cast<int32_t>(distance) : 0;
  memo_.direction_ready = true;
  memo_.direction = direction;
  return true;
}

// Finds the target's account or takes over the least recently used one, whose charged work is
// lost. A used value of 0 marks an empty slot.
Search::FieldRent& Search::Earned::Rent(int64_t target) {
  for (FieldRent& slot : pending) {
    if (slot.used != 0 && slot.target == target) {
      slot.used = tick;
      return slot;
    }
  }
  FieldRent* oldest = &pending[0];
  for (FieldRent& slot : pending) {
    if (slot.used < oldest->used) oldest = &slot;
  }
  *oldest = FieldRent{.target = target, .work = 0, .used = tick};
  return *oldest;
}

const std::vector<int32_t>* Search::Earned::Field(const World& world, int64_t target, SearchStats& stats) {
  if (grid != &world || walls != world.WallsVersion()) {
    grid = &world;
    walls = world.WallsVersion();
    pending = {};
    // Only the use marks are cleared, so the distance buffers can be filled again.
    for (FieldEntry& entry : entries) entry.used = 0;
  }
  ++tick;
  for (FieldEntry& entry : entries) {
    if (entry.used != 0 && entry.target == target) {
      entry.used = tick;
      return &entry.dist;
    }
  }
  const FieldRent& slot = Rent(target);
  const int64_t cells = world.CellCount();
  // A field is built once the work charged to the target reaches the cell count; on 10000 cells, a
  // charge of 9999 still means searching. The account is not reset afterwards, so an evicted field
  // is rebuilt at once while its account survives.
  if (slot.work < cells) return nullptr;
  // Each field takes 4 bytes per cell, and a grid too large for even one field goes on searching.
  const auto capacity = static_cast<size_t>(std::min<int64_t>(8, kCacheBytes / (4 * cells)));
  if (capacity == 0) return nullptr;
  FieldEntry* entry = nullptr;
  if (entries.size() < capacity) {
    entry = &entries.emplace_back();
  } else {
    entry = &entries[0];
    for (FieldEntry& e : entries) {
      if (e.used < entry->used) entry = &e;
    }
  }
  spatialalgo::FillField(*world.Walls(), target, entry->dist, queue);
  entry->target = target;
  entry->used = tick;
  ++stats.FieldsBuilt;
  return &entry->dist;
}

void Search::Charge(int64_t target, int64_t settled) {
  Earned* earned = std::get_if<Earned>(&fields_);
  if (earned == nullptr) return;
  earned->Rent(target).work += kChargePerCell * settled;
}

// Small graphs use the route cache shared through the graph, larger ones a least recently used
// list kept here. A reference from that list holds until its entry is refilled for another target
// or a different graph clears the list.
const spatial::Route& Search::RouteToward(const spatial::Graph& graph, int64_t target) {
  const int64_t nodes = graph.Nodes();
  if (nodes <= kSharedRouteNodes) {
    return *spatialalgo::CachedRoute(graph, static_cast<int32_t>(target), scratch_);
  }
  if (routes_.graph != &graph) {
    routes_.graph = &graph;
    routes_.entries.clear();
  }
  ++routes_.tick;
  for (RouteEntry& entry : routes_.entries) {
    if (entry.target == target) {
      entry.used = routes_.tick;
      return *entry.route;
    }
  }
  RouteEntry* entry = nullptr;
  if (static_cast<int64_t>(routes_.entries.size()) < RouteCapacity(nodes)) {
    entry = &routes_.entries.emplace_back();
    // The route lives on the heap, so references to it survive when the entry list grows.
    entry->route = std::make_unique<spatial::Route>();
  } else {
    entry = &routes_.entries[0];
    for (RouteEntry& e : routes_.entries) {
      if (e.used < entry->used) entry = &e;
    }
  }
  entry->target = target;
  entry->used = routes_.tick;
  spatialalgo::FillRoute(graph, static_cast<int32_t>(target), *entry->route, scratch_);
  return *entry->route;
}

}  // namespace ot::space
