// Paths through the environment: steps along open moves on a grid, cheapest routes along the
// edges of a topology.
#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <queue>
#include <tuple>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/reference/environment.h"

namespace ot::reference {
namespace {

// The cost of a node that no route has reached yet; RouteTo tests for it with ==, and Path turns
// it into an unreachable answer.
constexpr double kInfinite = std::numeric_limits<double>::infinity();

calc::Answer Unreachable() { return {.Value = {}, .Outcome = calc::Outcome::kUnreachable}; }

}  // namespace

// A negative weight index means that the graph names no weight attribute. Each edge then costs 1,
// so the cost of a route is its number of edges.
double World::Cost(int64_t e) const {
  const spatial::Graph& g = *env_->Graph;
  if (g.Weight < 0) return 1;
  const spatial::Number w = Attr(g.Weight, e);
  return w.Float ? w.F : static_cast<double>(w.I);
}

// `e` is the world's own edge number; `compiled_` translates it to the position the attribute's
// values are stored under, so the two numberings must not be mixed.
spatial::Number World::Attr(int64_t attr, int64_t e) const {
  return env_->Graph->Attrs[static_cast<size_t>(attr)].Value(compiled_[static_cast<size_t>(e)]);
}

// The steps of every cell to `to` by a breadth-first walk of the open moves; -1 where none.
static std::vector<int64_t> StepsTo(const World& w, int64_t to) {
  std::vector<int64_t> steps(static_cast<size_t>(w.CellCount()), -1);
  // An impassable target leaves -1 in every cell, the target included.
  if (!w.Passable(to)) return steps;
  steps[static_cast<size_t>(to)] = 0;
  std::deque<int64_t> queue{to};
  while (!queue.empty()) {
    const int64_t cell = queue.front();
    queue.pop_front();
    const std::vector<int64_t> around = w.Neighbours(cell);
    for (size_t slot = 0; slot < around.size(); ++slot) {
      // This test has to come before `n` is used as an index: nothing below it checks for a slot
      // that leads to no cell.
      if (!w.OpenSlot(cell, static_cast<int>(slot))) continue;
      const int64_t n = around[slot];
      // Cells leave the queue in order of distance, so the first count a cell gets is its
      // smallest, and a count of 0 or more also marks it as visited.
      if (steps[static_cast<size_t>(n)] >= 0) continue;
      steps[static_cast<size_t>(n)] = steps[static_cast<size_t>(cell)] + 1;
      queue.push_back(n);
    }
  }
  return steps;
}

// The walk starts at the target and the answer is read off at `from`, which relies on a move being
// open in both directions.
std::optional<int64_t> World::PathSteps(int64_t from, int64_t to) const {
  if (!Passable(from) || !Passable(to)) return std::nullopt;
  const int64_t d = StepsTo(*this, to)[static_cast<size_t>(from)];
  if (d < 0) return std::nullopt;
  return d;
}

std::optional<int64_t> World::PathDirection(int64_t from, int64_t to) const {
  if (!Passable(from) || !Passable(to)) return std::nullopt;
  const std::vector<int64_t> steps = StepsTo(*this, to);
  const int64_t d = steps[static_cast<size_t>(from)];
  if (d < 0) return std::nullopt;
  // Standing on the target has to be answered here: further down, d - 1 would be -1, the mark of a
  // cell without a path.
  if (d == 0) return 0;
  // The slots in order, except that on a torus a target exactly half way round an axis puts
  // first the slots that step toward it the plain way.
  const int64_t rows = env_->Rows;
  const int64_t cols = env_->Cols;
  int64_t wantRow = 0;
  int64_t wantCol = 0;
  if (env_->Boundary == spatial::Boundary::kToroidal) {
    const int64_t dr = to / cols - from / cols;
    const int64_t dc = to % cols - from % cols;
    // With 10 rows, going from row 2 to row 7 gives dr = 5, and 2 * 5 == 10 sets wantRow to 1;
    // going from 7 to 2 gives dr = -5 and wantRow -1. An odd number of rows has no exact half, so
    // wantRow stays 0.
    wantRow = 2 * dr == rows ? 1 : 2 * dr == -rows ? -1 : 0;
    wantCol = 2 * dc == cols ? 1 : 2 * dc == -cols ? -1 : 0;
  }
  std::array<int, 8> order{0, 1, 2, 3, 4, 5, 6, 7};
  // A slot scores one for each half-way axis it steps along in the wanted direction, so a diagonal
  // that serves both scores 2. With no axis half way round, each slot scores 0 and the order stays
  // as it was.
  auto score = [&](int slot) {
    const spatial::Offset o = spatial::kOffsets[static_cast<size_t>(slot)];
    return (wantRow != 0 && wantRow == o.Row ? 1 : 0) + (wantCol != 0 && wantCol == o.Col ? 1 : 0);
  };
  // Highest score first, slot order kept among equals: an insertion sort of eight slots.
  for (size_t i = 1; i < order.size(); ++i) {
    for (size_t j = i; j > 0 && score(order[j]) > score(order[j - 1]); --j) std::swap(order[j], order[j - 1]);
  }
  const std::vector<int64_t> around = Neighbours(from);
  for (int slot : order) {
    // `around` may hold fewer than eight slots, so the order can name slots past its end; the size
    // test must come before the slot is used.
    if (slot >= static_cast<int>(around.size()) || !OpenSlot(from, slot)) continue;
    // A neighbour one step nearer lies on a shortest path. Several may qualify, and the first in
    // `order` wins, which makes the answer repeatable.
    if (steps[static_cast<size_t>(around[static_cast<size_t>(slot)])] == d - 1) {
      return static_cast<int64_t>(spatial::kDirections[static_cast<size_t>(slot)]);
    }
  }
  return std::nullopt;
}

// Works in two passes: the costs of all nodes first, then the hops, because the hop test compares
// final costs. A node that cannot reach `to` keeps an infinite cost and hop -1.
World::Route World::RouteTo(int64_t to) const {
  // Dijkstra backwards from the target over arriving edges, the nearer node first and of
  // equally near ones the smaller.
  Route r{.Cost = std::vector<double>(static_cast<size_t>(CellCount()), kInfinite),
          .Next = std::vector<int64_t>(static_cast<size_t>(CellCount()), -1)};
  r.Cost[static_cast<size_t>(to)] = 0;
  using Item = std::tuple<double, int64_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  heap.push({0, to});
  while (!heap.empty()) {
    const auto [dist, node] = heap.top();
    heap.pop();
    // A node is pushed again when its cost drops, and the older entry stays in the heap. If it was
    // pushed at 7 and then at 5, the entry with 5 is handled first and the one with 7 is skipped
    // here.
    if (dist > r.Cost[static_cast<size_t>(node)]) continue;
    const std::vector<int64_t>& from = inFrom_[static_cast<size_t>(node)];
    for (size_t i = 0; i < from.size(); ++i) {
      const double candidate = Cost(inEdges_[static_cast<size_t>(node)][i]) + dist;
      if (candidate < r.Cost[static_cast<size_t>(from[i])]) {
        r.Cost[static_cast<size_t>(from[i])] = candidate;
        heap.push({candidate, from[i]});
      }
    }
  }
  // Each node's first hop: the first leaving edge on a cheapest path.
  for (int64_t v = 0; v < CellCount(); ++v) {
    if (v == to) {
      r.Next[static_cast<size_t>(v)] = to;
      continue;
    }
    if (r.Cost[static_cast<size_t>(v)] == kInfinite) continue;
    const std::vector<int64_t>& out = out_[static_cast<size_t>(v)];
    for (size_t i = 0; i < out.size(); ++i) {
      // Exact equality of doubles works because this repeats the sum that set the cost above, edge
      // cost plus the cost of the node it leads to. Changing the arithmetic in one of the two
      // places could leave a reachable node without a hop.
      if (Cost(outEdges_[static_cast<size_t>(v)][i]) + r.Cost[static_cast<size_t>(out[i])] ==
          r.Cost[static_cast<size_t>(v)]) {
        r.Next[static_cast<size_t>(v)] = out[i];
        break;
      }
    }
  }
  return r;
}

// The map's shape decides which questions have an answer: a grid gives a direction or a step
// count, a topology the next node or a route's cost. A question meant for the other shape comes
// back as unreachable, as does a place that has no index.
calc::Answer World::Path(model::ExprFunc fn, spatial::LocationID from, spatial::LocationID to) const {
  const std::optional<int64_t> a = Index(from);
  const std::optional<int64_t> b = Index(to);
  if (!a || !b) return Unreachable();
  if (!Topology()) {
    const std::optional<int64_t> v = fn == calc::kExprFuncPathDirection ? PathDirection(*a, *b) : PathSteps(*a, *b);
    if (!v || fn == calc::kExprFuncPathNext) return Unreachable();
    return {.Value = {.Float = false, .I = *v}};
  }
  if (fn == calc::kExprFuncPathDirection) return Unreachable();
  const Route r = RouteTo(*b);
  if (fn == calc::kExprFuncPathNext) {
    // When both places are the same node, the hop is that node itself, not an unreachable answer.
    const int64_t next = r.Next[static_cast<size_t>(*a)];
    if (next < 0) return Unreachable();
    return {.Value = {.Float = false, .I = next}};
  }
  const double cost = r.Cost[static_cast<size_t>(*a)];
  // Written as a negated comparison so that NaN is refused along with infinity.
  if (!(cost <= std::numeric_limits<double>::max())) return Unreachable();
  const spatial::Graph& g = *env_->Graph;
  // The answer takes the type of the weight attribute. Without weights, or with integer ones, the
  // sum kept as a double is turned back into an integer.
  if (g.Weight >= 0 && g.Attrs[static_cast<size_t>(g.Weight)].Float) return {.Value = {.Float = true, .F = cost}};
  return {.Value = {.Float = false, .I = static_cast<int64_t>(cost)}};
}

}  // namespace ot::reference
