/*
 * Holds the changing side of an environment for one run: layer values, the links of a topology and
 * the number of occupants per cell. The constructor copies the layers and settles any random
 * links, after which Write and Move change the values and Call answers the spatial functions of
 * expressions. Grids compute neighbours from rows and columns, while topologies read stored link
 * lists. ReadingWorld and ReadingFrame set, for the current thread, which world
 * ReadingWorld::Current hands to readers, and put the earlier choice back when they go out of
 * scope.
 */
#include "core/engine/reference/environment.h"

#include <algorithm>
#include <cmath>

#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/calc/builtin.h"
#include "core/engine/model/spatial/cells.h"
#include "core/engine/model/spatial/direction.h"

namespace ot::reference {
namespace {

// These belong to each thread separately and own nothing, so the worlds must outlive the guards
// that point here.
thread_local const World* live = nullptr;
thread_local const World* snapshot = nullptr;
thread_local model::Frame frame = model::Frame::kLive;

calc::Answer Fail(calc::Outcome o) { return {.Value = {}, .Outcome = o}; }
calc::Answer Int(int64_t i) { return {.Value = {.Float = false, .I = i}}; }
calc::Answer Value(const spatial::Number& n) {
  if (n.Float) return {.Value = {.Float = true, .F = n.F}};
  return Int(n.I);
}

// The cells beside a diagonal step, as slots: north-east passes north and east, and so on.
constexpr int kBesides[4][2] = {{0, 3}, {2, 3}, {2, 1}, {0, 1}};

}  // namespace

// The config must have an environment, which is used without a null test. The seed alone decides
// the random links, so equal configs and seeds give equal worlds.
World::World(const model::Config& cfg, uint64_t seed) : env_(cfg.Environment) {
  cells_ = env_->CellCount();
  for (const spatial::Layer& l : env_->Layers) {
    std::vector<spatial::Number> values;
    for (int64_t c = 0; c < cells_; ++c) {
      spatial::Number n = spatial::Read(l.Cells, c);
      // Storage of the other kind reads as the layer's own kind.
      if (l.Float && !n.Float) n = {.F = static_cast<double>(n.I), .Float = true};
      // The cast drops the fraction, so a stored 2.9 reads as 2 in an int layer.
      if (!l.Float && n.Float) n = {.I = static_cast<int64_t>(n.F)};
      values.push_back(n);
    }
    layers_.push_back(std::move(values));
  }
  if (const spatial::Graph* g = env_->Graph.get()) {
    // A run may turn each link at random, or keep each by chance; an undirected edge runs both
    // ways.
    random::Pcg orient(seed, ~uint64_t{0} - 1);
    // The lists run in parallel: entry i of outEdges_ is the edge that leads to entry i of out_,
    // and inEdges_ pairs with inFrom_ in the same way. Call relies on this to go from an exit
    // number to its edge.
    out_.assign(static_cast<size_t>(cells_), {});
    outEdges_.assign(static_cast<size_t>(cells_), {});
    inFrom_.assign(static_cast<size_t>(cells_), {});
    inEdges_.assign(static_cast<size_t>(cells_), {});
    in_.assign(static_cast<size_t>(cells_), 0);
    for (size_t compiled = 0; compiled < g->From.size(); ++compiled) {
      int64_t from = g->From[compiled];
      int64_t to = g->To[compiled];
      // Random direction takes precedence, so no link is dropped when it is set. Either way links
      // draw in their declared order, one draw each.
      if (g->RandomDirection) {
        if ((orient.Uint64() & 1) == 1) std::swap(from, to);
      } else if (g->IndependentLinks && !(random::Float64(orient) < g->LinkChance)) {
        continue;
      }
      // Edges are renumbered without gaps, and compiled_ maps back to the config. If the second of
      // three links is dropped, edges 0 and 1 map to 0 and 2.
      const int64_t e = static_cast<int64_t>(compiled_.size());
      compiled_.push_back(static_cast<int64_t>(compiled));
      auto link = [&](int64_t near, int64_t far) {
        out_[static_cast<size_t>(near)].push_back(far);
        outEdges_[static_cast<size_t>(near)].push_back(e);
        inFrom_[static_cast<size_t>(far)].push_back(near);
        inEdges_[static_cast<size_t>(far)].push_back(e);
        ++in_[static_cast<size_t>(far)];
      };
      link(from, to);
      // Both directions share one edge number and so one set of attributes. An undirected edge
      // between 2 and 5 adds an exit and an arrival to each.
      if (!g->Directed) link(to, from);
    }
  }
  for (const model::StateMachine& m : cfg.StateMachines) {
    occupants_.emplace_back();
    // Machines without a tracked field keep an empty list, which Occupants and Move test for.
    // Counts start at zero, so starting positions have to be entered through Move.
    if (m.TrackedField().second) occupants_.back().assign(static_cast<size_t>(cells_), 0);
  }
}

// Neither index is checked here; callers must have a valid cell first, as Call gets from Index.
spatial::Number World::Read(int64_t layer, int64_t cell) const {
  return layers_[static_cast<size_t>(layer)][static_cast<size_t>(cell)];
}

// Applies one update, or returns false and leaves the cell as it was. A float layer accepts an int
// operand, but an int layer refuses a float one, even for a plain set.
bool World::Write(int64_t layer, int64_t cell, model::UpdateOp op, const model::PayloadValue& v) {
  spatial::Number& n = layers_[static_cast<size_t>(layer)][static_cast<size_t>(cell)];
  if (FloatLayer(layer)) {
    const double operand = v.Kind == model::ValueTypeEnum::kFloat ? v.F : static_cast<double>(v.I);
    const double next = op == model::UpdateOp::kSet   ? operand
                        : op == model::UpdateOp::kAdd ? n.F + operand
                                                      : n.F - operand;
    // Adding 1e308 to 1e308 gives infinity and is refused, so an update never stores a non-finite
    // value.
    if (!std::isfinite(next)) return false;
    n.F = next;
    return true;
  }
  if (v.Kind == model::ValueTypeEnum::kFloat) return false;
  // The operand itself is the result of a set; add and subtract replace it. On overflow the
  // wrapped number lands in this local and never in the cell.
  int64_t next = v.I;
  if (op == model::UpdateOp::kAdd && __builtin_add_overflow(n.I, v.I, &next)) return false;
  if (op == model::UpdateOp::kSubtract && __builtin_sub_overflow(n.I, v.I, &next)) return false;
  n.I = next;
  return true;
}

// On a grid the result has one entry per direction slot, with -1 beyond a closed edge, so callers
// can index it by slot. On a topology it is the list of link targets and has no slots.
std::vector<int64_t> World::Neighbours(int64_t cell) const {
  if (Topology()) return out_[static_cast<size_t>(cell)];
  const int64_t rows = env_->Rows;
  const int64_t cols = env_->Cols;
  const bool torus = env_->Boundary == spatial::Boundary::kToroidal;
  std::vector<int64_t> out;
  for (int slot = 0; slot < spatial::Directions(env_->Neighbourhood); ++slot) {
    int64_t r = cell / cols + spatial::kOffsets[static_cast<size_t>(slot)].Row;
    int64_t c = cell % cols + spatial::kOffsets[static_cast<size_t>(slot)].Col;
    if (torus) {
      // The size is added first because the remainder of a negative number is negative in C++:
      // with 4 rows, -1 becomes 3 and 4 becomes 0.
      r = (r + rows) % rows;
      c = (c + cols) % cols;
    }
    out.push_back(r < 0 || c < 0 || r >= rows || c >= cols ? -1 : r * cols + c);
  }
  return out;
}

// A grid asks only whether the target is passable, not whether it is near. A topology wants a
// direct link from the current place, though an unplaced entity may enter anywhere.
bool World::Admits(spatial::LocationID from, int64_t cell) const {
  if (!Topology()) return Passable(cell);
  if (!from.Placed()) return true;
  const std::optional<int64_t> at = Index(from);
  if (!at) return false;
  const std::vector<int64_t>& out = out_[static_cast<size_t>(*at)];
  return std::find(out.begin(), out.end(), cell) != out.end();
}

std::optional<int64_t> World::Neighbour(int64_t cell, int64_t direction) const {
  if (Topology()) return std::nullopt;
  if (direction < 1 || direction > 8) return std::nullopt;
  const int slot = spatial::kSlots[static_cast<size_t>(direction)];
  // Four-way grids have no entries for the diagonal slots, so this test also keeps the index below
  // within the list.
  if (slot >= spatial::Directions(env_->Neighbourhood)) return std::nullopt;
  const int64_t n = Neighbours(cell)[static_cast<size_t>(slot)];
  if (n < 0) return std::nullopt;
  return n;
}

bool World::Passable(int64_t cell) const {
  if (Topology() || env_->BlockedBy < 0) return true;
  // The blocking layer is read at each call, so a Write to it opens or closes cells at once.
  return !Read(env_->BlockedBy, cell).NonZero();
}

bool World::OpenSlot(int64_t cell, int slot) const {
  if (Topology()) return false;
  if (slot < 0 || slot >= spatial::Directions(env_->Neighbourhood)) return false;
  const std::vector<int64_t> around = Neighbours(cell);
  // The -1 of a missing neighbour has to be ruled out before Passable uses it as an index.
  auto open = [&](int s) { return around[static_cast<size_t>(s)] >= 0 && Passable(around[static_cast<size_t>(s)]); };
  if (!open(slot)) return false;
  if (slot < 4) return true;
  // A diagonal must not cut a corner: slot 4, north-east, also needs slots 0 and 3, north and
  // east, to be open.
  return open(kBesides[slot - 4][0]) && open(kBesides[slot - 4][1]);
}

int64_t World::Occupants(int64_t machine, int64_t cell) const {
  const std::vector<int64_t>& counts = occupants_[static_cast<size_t>(machine)];
  return counts.empty() ? 0 : counts[static_cast<size_t>(cell)];
}

// An end that gives no cell is skipped, so placing an entity only adds and removing it only
// subtracts. The counts stay right only if `from` is the place last counted for that entity.
void World::Move(int64_t machine, spatial::LocationID from, spatial::LocationID to) {
  std::vector<int64_t>& counts = occupants_[static_cast<size_t>(machine)];
  if (counts.empty() || from == to) return;
  if (const std::optional<int64_t> c = Index(from)) --counts[static_cast<size_t>(*c)];
  if (const std::optional<int64_t> c = Index(to)) ++counts[static_cast<size_t>(*c)];
}

// What `x` and `y` mean depends on the function: `y` may be a location, a direction, an exit
// number or a wanted value. Functions that do not take `x` as one placed location are handled
// before the switch.
calc::Answer World::Call(const model::ExprOp& op, model::ExprValue x, model::ExprValue y) const {
  const spatial::Graph* graph = env_->Graph.get();
  if (op.Func == calc::kExprFuncLocatedAt) {
    // Only a topology laid out as a grid answers it; on a grid the evaluator does.
    if (graph == nullptr || x.I < 0 || y.I < 0 || x.I >= graph->Rows || y.I >= graph->Cols) {
      return Fail(calc::Outcome::kOutOfBounds);
    }
    // Cells are numbered row by row: with 5 columns, row 2 and column 3 give 13.
    return Int(y.I + x.I * graph->Cols);
  }
  if (op.Func == calc::kExprFuncPathDistance || op.Func == calc::kExprFuncPathDirection ||
      op.Func == calc::kExprFuncPathNext) {
    return Path(op.Func, spatial::LocationID(x.I), spatial::LocationID(y.I));
  }
  const spatial::LocationID at(x.I);
  if (!at.Placed()) return Fail(calc::Outcome::kUnplaced);
  const std::optional<int64_t> cell = Index(at);
  switch (op.Func) {
    case calc::kExprFuncRowOf:
    case calc::kExprFuncColOf:
      // A topology without a grid layout has no columns, and the test for that also prevents a
      // division by zero.
      if (graph == nullptr || !cell || graph->Cols == 0) return Fail(calc::Outcome::kOutOfBounds);
      return Int(op.Func == calc::kExprFuncRowOf ? *cell / graph->Cols : *cell % graph->Cols);
    case calc::kExprFuncEuclidean: {
      const spatial::LocationID to(y.I);
      if (!to.Placed()) return Fail(calc::Outcome::kUnplaced);
      const std::optional<int64_t> other = Index(to);
      if (graph == nullptr || !cell || !other) return Fail(calc::Outcome::kOutOfBounds);
      const double dx = graph->X[static_cast<size_t>(*other)] - graph->X[static_cast<size_t>(*cell)];
      const double dy = graph->Y[static_cast<size_t>(*other)] - graph->Y[static_cast<size_t>(*cell)];
      return {.Value = {.Float = true, .F = std::hypot(dx, dy)}};
    }
    case calc::kExprFuncNeighbourAt: {
      if (graph == nullptr || !cell) return Fail(calc::Outcome::kOutOfBounds);
      const std::vector<int64_t>& out = out_[static_cast<size_t>(*cell)];
      if (y.I < 0 || y.I >= static_cast<int64_t>(out.size())) return Fail(calc::Outcome::kOutOfBounds);
      // The exit number is a position in link order, the same number that exit_value style lookups
      // on outEdges_ use below.
      return Int(out[static_cast<size_t>(y.I)]);
    }
    case calc::kExprFuncExitValue:
    case calc::kExprFuncFindExit: {
      if (graph == nullptr || !cell) return Fail(calc::Outcome::kOutOfBounds);
      const std::vector<int64_t>& edges = outEdges_[static_cast<size_t>(*cell)];
      if (op.Func == calc::kExprFuncExitValue) {
        if (y.I < 0 || y.I >= static_cast<int64_t>(edges.size())) return Fail(calc::Outcome::kOutOfBounds);
        return Value(Attr(op.Attr, edges[static_cast<size_t>(y.I)]));
      }
      // Values compare as floats, an int attribute's converted.
      const double want = y.Float ? y.F : static_cast<double>(y.I);
      // The first exit that matches exactly wins: for values 7, 4, 4 and a wanted 4 the answer is
      // 1. No match is a valid answer of -1, not a failure.
      for (size_t i = 0; i < edges.size(); ++i) {
        const spatial::Number v = Attr(op.Attr, edges[i]);
        if ((v.Float ? v.F : static_cast<double>(v.I)) == want) return Int(static_cast<int64_t>(i));
      }
      return Int(-1);
    }
    case calc::kExprFuncEdgeValue: {
      const spatial::LocationID to(y.I);
      if (!to.Placed()) return Fail(calc::Outcome::kUnplaced);
      const std::optional<int64_t> other = Index(to);
      if (graph == nullptr || !cell || !other) return Fail(calc::Outcome::kOutOfBounds);
      // Of the edges between the two, the cheapest, the earliest declared on ties.
      const std::vector<int64_t>& edges = outEdges_[static_cast<size_t>(*cell)];
      const std::vector<int64_t>& targets = out_[static_cast<size_t>(*cell)];
      std::optional<int64_t> best;
      auto cost = [&](int64_t e) { return Cost(e); };
      for (size_t i = 0; i < edges.size(); ++i) {
        if (targets[i] != *other) continue;
        // Cost picks the edge, while the answer is the attribute asked for. If edges 3 and 5 both
        // cost 2.5, edge 3 is taken.
        if (!best || cost(edges[i]) < cost(*best) || (cost(edges[i]) == cost(*best) && edges[i] < *best))
          best = edges[i];
      }
      // Only direct links count here, so two places joined through a third are still unreachable.
      if (!best) return Fail(calc::Outcome::kUnreachable);
      return Value(Attr(op.Attr, *best));
    }
    case calc::kExprFuncInDegree:
      if (graph == nullptr || !cell) return Fail(calc::Outcome::kOutOfBounds);
      return Int(in_[static_cast<size_t>(*cell)]);
    case calc::kExprFuncNeighbour: {
      const std::optional<int64_t> n = cell ? Neighbour(*cell, y.I) : std::nullopt;
      if (!n) return Fail(calc::Outcome::kOutOfBounds);
      return Int(Location(*n).Value());
    }
    case calc::kExprFuncCellValue:
      if (!cell) return Fail(calc::Outcome::kOutOfBounds);
      return Value(Read(op.Layer, *cell));
    case calc::kExprFuncIsOpen: {
      // An unknown cell or direction answers 0 instead of failing, and the range test guards the
      // slot table.
      if (!cell || y.I < 1 || y.I > 8) return Int(0);
      return Int(OpenSlot(*cell, spatial::kSlots[static_cast<size_t>(y.I)]) ? 1 : 0);
    }
    case calc::kExprFuncOutDegree: {
      if (!cell) return Int(0);
      if (Topology()) return Int(static_cast<int64_t>(out_[static_cast<size_t>(*cell)].size()));
      int64_t exits = 0;
      // On a grid, exits are the open slots, so blocked cells and cut corners reduce the number.
      for (int slot = 0; slot < spatial::Directions(env_->Neighbourhood); ++slot)
        exits += OpenSlot(*cell, slot) ? 1 : 0;
      return Int(exits);
    }
    case calc::kExprFuncNumOccupants:
      if (!cell) return Fail(calc::Outcome::kOutOfBounds);
      return Int(Occupants(op.Machine, *cell));
    case calc::kExprFuncCountNeighbours:
    case calc::kExprFuncSumNeighbours: {
      if (!cell) return Fail(calc::Outcome::kOutOfBounds);
      int64_t count = 0;
      int64_t sumI = 0;
      double sumF = 0;
      for (int64_t n : Neighbours(*cell)) {
        // Places beyond the edge are left out, while blocked cells still count. Neighbours of 3, 0
        // and 5 with one missing give a count of 2 and a sum of 8.
        if (n < 0) continue;
        const spatial::Number v = Read(op.Layer, n);
        count += v.NonZero() ? 1 : 0;
        sumF += v.F;
        // The addition runs for both functions, but its overflow matters only to the sum; a count
        // goes on and ignores sumI.
        if (!v.Float && __builtin_add_overflow(sumI, v.I, &sumI) && op.Func == calc::kExprFuncSumNeighbours) {
          return Fail(calc::Outcome::kOverflow);
        }
      }
      if (op.Func == calc::kExprFuncCountNeighbours) return Int(count);
      if (FloatLayer(op.Layer)) return {.Value = {.Float = true, .F = sumF}};
      return Int(sumI);
    }
    default:
      return Fail(calc::Outcome::kUnsupported);
  }
}

// The members take over the thread's current pointers before the body replaces them, which lets
// guards nest.
ReadingWorld::ReadingWorld(const World* l, const World* s) : live_(live), snapshot_(snapshot) {
  live = l;
  snapshot = s;
}
// Nested guards must end in reverse order on the thread that made them, as local variables do.
ReadingWorld::~ReadingWorld() {
  live = live_;
  snapshot = snapshot_;
}
const World* ReadingWorld::Current() {
  // A snapshot frame without a snapshot world falls back to the live one. The result is null when
  // no live world is set.
  return frame == model::Frame::kSnapshot && snapshot != nullptr ? snapshot : live;
}

// Holds opens one of these per condition, so a condition's frame ends with it and the frame
// outside returns.
ReadingFrame::ReadingFrame(model::Frame other) : previous_(frame) { frame = other; }
ReadingFrame::~ReadingFrame() { frame = previous_; }

}  // namespace ot::reference
