// The environment as the reference keeps it: every layer's value in every cell, and how many
// entities of each tracked machine stand on each cell, over the compiled grid or the nodes of
// the compiled topology (a node is a cell, its leaving edges lead to its neighbours).
//
//   World w(cfg);                                   // layers from their compiled values
//   w.Write(0, cell, model::UpdateOp::kAdd, {.Kind = model::ValueTypeEnum::kInt, .I = 1});
//   w.Move(machine, spatial::LocationID::Unplaced(), at);   // an entity arrives at `at`
//
// Cells are numbered row-major. Walls are read from the blocking layer's values on every
// question, never cached, so a write to that layer is seen at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/engine/calc/eval.h"
#include "core/engine/model/config.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/model/spatial/number.h"
#include "core/engine/model/value.h"

namespace ot::reference {

class World {
 public:
  // A topology whose links a run orients is oriented by draws from stream 2^64 - 2 of `seed`.
  explicit World(const model::Config& cfg, uint64_t seed = 0);

  const spatial::Environment& Env() const { return *env_; }
  int64_t CellCount() const { return static_cast<int64_t>(layers_.empty() ? cells_ : layers_[0].size()); }
  std::optional<int64_t> Index(spatial::LocationID at) const { return env_->Index(at); }
  spatial::LocationID Location(int64_t cell) const { return env_->Location(cell); }

  spatial::Number Read(int64_t layer, int64_t cell) const;
  // Set, add or subtract: a float result must be finite and an int result must fit in 64 bits;
  // a refused write changes nothing and answers false.
  bool Write(int64_t layer, int64_t cell, model::UpdateOp op, const model::PayloadValue& v);
  bool FloatLayer(int64_t layer) const { return env_->Layers[static_cast<size_t>(layer)].Float; }

  bool Topology() const { return env_->Graph != nullptr; }

  // On a grid the cell's neighbour in each slot of the neighbourhood: 4 or 8 entries in slot
  // order, -1 off a bounded grid. On a topology the targets of the node's leaving edges, in
  // the order the edges were declared.
  std::vector<int64_t> Neighbours(int64_t cell) const;
  // Whether an entity at `from` may move to `cell`: on a grid when the cell is passable, on a
  // topology when it is placed nowhere yet or an edge leads there.
  bool Admits(spatial::LocationID from, int64_t cell) const;
  // The neighbour in direction 1..8 within the neighbourhood; none for another direction or
  // off a bounded grid.
  std::optional<int64_t> Neighbour(int64_t cell, int64_t direction) const;
  // Whether the cell is not blocked.
  bool Passable(int64_t cell) const;
  // Whether a step from the cell toward neighbour slot `slot` is allowed: the neighbour is in
  // the neighbourhood and passable, and for a diagonal both cells beside the step are too.
  bool OpenSlot(int64_t cell, int slot) const;

  // Entities of the machine on the cell; 0 for a machine that is not tracked.
  int64_t Occupants(int64_t machine, int64_t cell) const;
  // One unit of the machine's occupancy leaves `from` and arrives at `to`; an unplaced or
  // unindexed end is skipped, and nothing happens when they are equal.
  void Move(int64_t machine, spatial::LocationID from, spatial::LocationID to);

  // The environment call of an expression; a builtin the world does not answer is unsupported.
  calc::Answer Call(const model::ExprOp& op, model::ExprValue x, model::ExprValue y) const;

  // Grid paths: the steps from `from` to `to` along open moves, and the direction of the first
  // step (0 when they coincide); none when either cell is blocked or no path joins them.
  std::optional<int64_t> PathSteps(int64_t from, int64_t to) const;
  std::optional<int64_t> PathDirection(int64_t from, int64_t to) const;
  // Topology routes toward `to`: the cheapest cost from every node (infinite when it cannot
  // reach it) and each node's first hop (-1 for none).
  struct Route {
    std::vector<double> Cost;
    std::vector<int64_t> Next;
  };
  Route RouteTo(int64_t to) const;

 private:
  std::shared_ptr<const spatial::Environment> env_;
  int64_t cells_ = 0;
  std::vector<std::vector<spatial::Number>> layers_;  // by layer, by cell
  std::vector<std::vector<int64_t>> occupants_;       // by machine, by cell; empty when untracked
  std::vector<std::vector<int64_t>> out_;             // topology: by node, the leaving edges' targets
  std::vector<std::vector<int64_t>> outEdges_;        // topology: by node, the leaving edges' ids
  std::vector<std::vector<int64_t>> inFrom_;          // topology: by node, the arriving edges' sources
  std::vector<std::vector<int64_t>> inEdges_;         // topology: by node, the arriving edges' ids
  std::vector<int64_t> compiled_;                     // topology: by edge, the compiled edge it is

  // path_distance, path_direction or path_next from `from` to `to`; unreachable without a path.
  calc::Answer Path(model::ExprFunc fn, spatial::LocationID from, spatial::LocationID to) const;
  // The cost of edge `e`: its weight, 1 without a weight attribute.
  double Cost(int64_t e) const;
  // Attribute `attr` of edge `e`.
  spatial::Number Attr(int64_t attr, int64_t e) const;
  std::vector<int64_t> in_;  // topology: by node, the arriving edges
};

// The worlds the expressions of the partition now stepping read, set for as long as the scope
// lives: the live world and, under synchronous update while the steps run, the copy taken when
// the step set was assembled (null otherwise). Entity expressions reach them through their
// environment calls, in the frame their condition, action or dwell reads others in.
class ReadingWorld {
 public:
  ReadingWorld(const World* live, const World* snapshot);
  ~ReadingWorld();
  ReadingWorld(const ReadingWorld&) = delete;
  ReadingWorld& operator=(const ReadingWorld&) = delete;

  // The world of the frame in scope: the snapshot when that frame is the snapshot and there is
  // one, else the live world; null when no world is in scope.
  static const World* Current();

 private:
  const World* live_;
  const World* snapshot_;
};

// The frame expressions read others in, set for as long as the scope lives (the live frame
// when none is).
class ReadingFrame {
 public:
  explicit ReadingFrame(model::Frame other);
  ~ReadingFrame();
  ReadingFrame(const ReadingFrame&) = delete;
  ReadingFrame& operator=(const ReadingFrame&) = delete;

 private:
  model::Frame previous_;
};

}  // namespace ot::reference
