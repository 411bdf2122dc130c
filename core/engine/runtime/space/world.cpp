/*
 * Keeps the mutable state of a run over a shared environment: layer storage, wall masks and
 * per-machine occupant counts in tiles, for a grid or for a graph laid out as one row. New
 * precomputes the step tables and decides which storage the run owns at the start; any other layer
 * is copied at its first write. A write to the blocking layer also advances walls_ and repairs the
 * masks, so that searches can tell their remembered answers are stale. In synchronous mode a
 * second World, snapshot_, aliases the live one: Snapshot gives it private copies of what is about
 * to change, and Commit points it back at the live storage.
 */
#include "core/engine/runtime/space/world.h"

#include <bit>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/model/spatial/direction.h"
#include "core/engine/runtime/space/cell_copy.h"
#include "core/engine/runtime/space/pass.h"
#include "core/engine/runtime/space/search.h"
#include "core/engine/spatial/neighbours.h"
#include "core/engine/spatial/steps.h"
#include "core/engine/spatial/storage.h"
#include "core/engine/spatial/walls.h"

namespace ot::space {
namespace {

using spatial::LocationID;
using spatial::Number;

// Rounds up for a >= 0 and b > 0: 10 over 4 is 13 / 4 = 3, and 0 gives 0.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Writable storage of the run's own for a layer: a float layer always gets float cells.
spatial::Cells OwnStorage(const spatial::Layer& layer, int64_t n) {
  // The layer's declared kind decides, not its storage: a float layer may be held as integers, so
  // its values are read one by one and widened.
  if (!layer.Float) return spatialalgo::Materialise(layer.Cells, n);
  auto out = std::make_shared<spatial::FloatCells>();
  out->Values.resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const Number v = spatial::Read(layer.Cells, i);
    out->Values[static_cast<size_t>(i)] = v.Float ? v.F : static_cast<double>(v.I);
  }
  return out;
}

// A private copy of a topology's shape and masks (labels are recomputed on demand).
std::shared_ptr<spatial::Topology> CopyTopology(const spatial::Topology& from) {
  auto out = std::make_shared<spatial::Topology>(from.Shape);
  out->Masks = from.Masks;
  return out;
}

}  // namespace

World::~World() = default;

std::unique_ptr<World> World::New(std::shared_ptr<const spatial::Environment> env,
                                  std::span<const model::StateMachine> machines, const std::vector<bool>* written,
                                  model::UpdateMode update) {
  std::unique_ptr<World> w(new World());
  w->env_ = std::move(env);
  const spatial::Environment& e = *w->env_;
  // A graph becomes one row whose columns are its nodes, so cell number and node number coincide
  // and the tile code serves both.
  w->grid_ = e.Graph == nullptr;
  w->rows_ = w->grid_ ? e.Rows : 1;
  w->cols_ = w->grid_ ? e.Cols : e.Graph->Nodes();
  w->slots_ = spatial::Directions(e.Neighbourhood);
  // -1 marks a direction that does not exist here: one outside the neighbourhood, and every
  // direction on a graph.
  w->neighbour_slots_.fill(-1);
  for (size_t d = 0; d < spatial::kSlots.size(); ++d) {
    const int8_t slot = spatial::kSlots[d];
    w->neighbour_slots_[d] = w->grid_ && slot >= 0 && slot < w->slots_ ? slot : int8_t{-1};
  }
  w->toroidal_ = e.Boundary == spatial::Boundary::kToroidal;
  w->tiles_across_ = CeilDiv(w->cols_, kTile);
  // Only the last column of tiles can be narrower, so two step sets suffice: index 0 for full
  // tiles, 1 for the last. With 10 columns and tiles of 4 there are 3 across and the last is 10 -
  // 8 = 2 wide, so one row down is +4 in the first two and +2 in the last.
  const int64_t widths[] = {kTile, w->cols_ - kTile * (w->tiles_across_ - 1)};
  for (size_t t = 0; t < w->tile_steps_.size(); ++t) {
    for (size_t d = 0; d < w->neighbour_slots_.size(); ++d) {
      const int8_t slot = w->neighbour_slots_[d];
      const spatial::Offset step = slot < 0 ? spatial::Offset{} : spatial::kOffsets[static_cast<size_t>(slot)];
      w->tile_steps_[t][d] = slot < 0 ? kNoStep : static_cast<int32_t>(step.Row * widths[t] + step.Col);
    }
    // A pair number packs two directions, the first as remainder and the second as quotient: with
    // 9 directions, pair 21 is first 3, second 2. Pairs with a missing direction keep their
    // initial value.
    for (size_t pair = 0; pair < w->tile_step_pairs_[t].size(); ++pair) {
      const int32_t first = w->tile_steps_[t][pair % w->tile_steps_[t].size()];
      const int32_t second = w->tile_steps_[t][pair / w->tile_steps_[t].size()];
      if (first != kNoStep && second != kNoStep) w->tile_step_pairs_[t][pair] = StepPair{first, second};
    }
  }
  for (size_t d = 0; d < w->neighbour_slots_.size(); ++d) {
    const int8_t slot = w->neighbour_slots_[d];
    const spatial::Offset step = slot < 0 ? spatial::Offset{} : spatial::kOffsets[static_cast<size_t>(slot)];
    // The same steps in whole-grid cell numbers: one row down on 10 columns is +10. Wrapping is
    // not folded in.
    w->cell_steps_[d] = slot < 0 ? kNoCellStep : step.Row * w->cols_ + step.Col;
  }
  if (w->grid_ && w->slots_ == 8) w->moore_directions_ = 0x87654321;
  // When one tile spans a toroidal axis, a step off its edge lands in the same tile, which lets
  // NeighbourOccupantsSumsAtEdge wrap by index arithmetic alone.
  w->wraps_rows_in_tile_ = w->grid_ && w->toroidal_ && w->rows_ <= kTile;
  w->wraps_cols_in_tile_ = w->grid_ && w->toroidal_ && w->cols_ <= kTile;
  w->unblocked_ = w->grid_ && e.BlockedBy < 0;
  const int64_t cells = w->rows_ * w->cols_;

  w->layers_ = e.Layers;
  w->layer_count_ = static_cast<int64_t>(w->layers_.size());
  w->own_layers_.assign(w->layers_.size(), 0);
  w->plain_layers_.assign(w->layers_.size(), 0);
  for (size_t l = 0; l < w->layers_.size(); ++l) {
    // A null `written` means any layer may be written, so all are owned at once. A layer beyond
    // the end of the list counts as unwritten and stays shared until OwnLayer.
    if (written == nullptr || (l < written->size() && (*written)[l])) {
      w->layers_[l].Cells = OwnStorage(w->layers_[l], cells);
      w->own_layers_[l] = 1;
    }
  }

  const auto slots = static_cast<size_t>(CeilDiv(w->rows_, kTile) * CeilDiv(w->cols_, kTile));
  w->occ_.resize(machines.size());
  w->machine_count_ = w->occ_.size();
  for (size_t m = 0; m < machines.size(); ++m) {
    // A machine without a tracked field gets no tile list, hence the null checks on Tiles
    // elsewhere. Tiles themselves are allocated by MoveAcross when a first occupant arrives.
    if (!FirstTrackedField(machines[m])) continue;
    w->occ_[m].Tracked = true;
    w->occ_[m].Tiles = std::make_shared<TileList>(slots);
  }

  if (!w->grid_) {
    w->graph_ = e.Graph;
    if (w->graph_->Out != nullptr) {  // a compiled graph is always linked
      w->out_offsets_ = w->graph_->Out->Offsets.data();
      w->out_targets_ = w->graph_->Out->Targets.data();
    }
  } else if (written == nullptr) {
    w->OwnTopology();
  } else if (e.BlockedBy >= 0 && static_cast<size_t>(e.BlockedBy) < written->size() &&
             (*written)[static_cast<size_t>(e.BlockedBy)]) {
    w->OwnTopology();
  } else {
    // No write to the blocking layer is announced, so masks and path tables come from the
    // environment's derived pair. Should one happen after all, PatchAround takes an owned topology
    // and drops this world's tables.
    const spatial::DerivedPair shared = spatialalgo::Derived(e, /*with_tables=*/true);
    w->topo_ = shared.Topology;
    w->tables_ = shared.Tables;
  }

  // The snapshot starts as an alias: cells, tile lists and masks are the same objects until
  // Snapshot copies them. A newly added derived field that reads depend on must be copied here
  // too, or the snapshot would read with its default.
  if (update == model::UpdateMode::kSync) {
    std::unique_ptr<World> s(new World());
    s->env_ = w->env_;
    s->grid_ = w->grid_;
    s->rows_ = w->rows_;
    s->cols_ = w->cols_;
    s->slots_ = w->slots_;
    s->neighbour_slots_ = w->neighbour_slots_;
    s->toroidal_ = w->toroidal_;
    s->tiles_across_ = w->tiles_across_;
    s->tile_steps_ = w->tile_steps_;
    s->tile_step_pairs_ = w->tile_step_pairs_;
    s->cell_steps_ = w->cell_steps_;
    s->moore_directions_ = w->moore_directions_;
    s->wraps_rows_in_tile_ = w->wraps_rows_in_tile_;
    s->wraps_cols_in_tile_ = w->wraps_cols_in_tile_;
    s->unblocked_ = w->unblocked_;
    s->layers_ = w->layers_;
    s->layer_count_ = w->layer_count_;
    s->occ_ = w->occ_;
    s->machine_count_ = w->machine_count_;
    s->topo_ = w->topo_;
    s->tables_ = w->tables_;
    s->walls_ = w->walls_;
    s->graph_ = w->graph_;
    s->out_offsets_ = w->out_offsets_;
    s->out_targets_ = w->out_targets_;
    w->snapshot_ = std::move(s);
    w->frozen_.assign(w->layers_.size(), 0);
  }
  // This waits until snapshot_ is set because MarkOwn tests it; run earlier, it would mark layers
  // plain in synchronous mode as well.
  for (size_t l = 0; l < w->layers_.size(); ++l) {
    if (w->own_layers_[l] != 0) w->MarkOwn(static_cast<int64_t>(l));
  }
  return w;
}

// Builds from layers_ rather than the environment's own layers, so walls written during the run
// count; callers must store new cells first. The tables describe the environment's original walls
// and no longer apply.
void World::OwnTopology() {
  owned_ = std::shared_ptr<spatial::Topology>(spatialalgo::BuildTopology(*env_, layers_));
  topo_ = owned_;
  tables_ = nullptr;
}

// Inverts row-major numbering: with 5 columns, cell 17 is row 3, column 2.
LocationID World::Location(int64_t cell) const {
  if (!grid_) return LocationID(cell);
  return LocationID::FromGrid(static_cast<int32_t>(cell / cols_), static_cast<int32_t>(cell % cols_));
}

// Freezes the named layers and machines as they stand, so it must run before the writes it is to
// hide. Without a snapshot it does nothing.
void World::Snapshot(std::span<const int64_t> machines, std::span<const int64_t> layers) {
  if (snapshot_ == nullptr) return;
  for (const int64_t l : layers) {
    const auto at = static_cast<size_t>(l);
    spatial::Layer copy = layers_[at];
    copy.Cells = CopyCells(layers_[at].Cells);
    snapshot_->layers_[at] = std::move(copy);
    frozen_[at] = 1;
    // Patch changes masks in place, so the frozen side needs its own; the walls counter travels
    // with them to keep the two in step.
    if (IsBlocking(l) && topo_ != nullptr) {
      snapshot_->topo_ = CopyTopology(*topo_);
      snapshot_->walls_ = walls_;
    }
  }
  for (const int64_t m : machines) {
    const auto at = static_cast<size_t>(m);
    if (occ_[at].Tiles == nullptr) continue;
    // Copying the list copies only pointers. Each tile is then cloned as well, because MoveAcross
    // changes counts in place and would otherwise alter the frozen view.
    auto tiles = std::make_shared<TileList>(*occ_[at].Tiles);
    for (auto& tile : *tiles) {
      if (tile != nullptr) tile = std::make_shared<OccupancyTile>(*tile);
    }
    snapshot_->occ_[at].Tiles = std::move(tiles);
  }
}

// Publishes by sharing pointers, without copying cells. From here on the snapshot shows later live
// changes too, until the next Snapshot freezes them out.
void World::Commit(std::span<const int64_t> machines, std::span<const int64_t> layers) {
  if (snapshot_ == nullptr) return;
  for (const int64_t l : layers) {
    const auto at = static_cast<size_t>(l);
    snapshot_->layers_[at] = layers_[at];
    frozen_[at] = 0;
    if (IsBlocking(l)) {
      snapshot_->topo_ = topo_;
      snapshot_->walls_ = walls_;
    }
  }
  for (const int64_t m : machines) {
    const auto at = static_cast<size_t>(m);
    snapshot_->occ_[at].Tiles = occ_[at].Tiles;
  }
}

// Takes `cells` as the run's own storage. Any number of walls may differ, so the topology is
// rebuilt whole rather than patched, and the final Commit unfreezes the layer and shows the
// restored cells to the snapshot.
void World::RestoreLayer(int64_t layer, spatial::Cells cells) {
  layers_[static_cast<size_t>(layer)].Cells = std::move(cells);
  MarkOwn(layer);
  if (IsBlocking(layer)) {
    OwnTopology();
    ++walls_;
  }
  const int64_t one[] = {layer};
  Commit({}, one);
}

// Copies a shared layer on its first write and is a plain check afterwards. An unfrozen snapshot
// must follow, or it would keep reading the storage just left behind.
void World::OwnLayer(int64_t layer) {
  const auto at = static_cast<size_t>(layer);
  if (own_layers_[at] != 0) return;
  layers_[at].Cells = OwnStorage(layers_[at], CellCount());
  MarkOwn(layer);
  FollowLive(layer);
}

// A plain layer is one whose writes need no follow-up: no masks to patch and no snapshot to keep
// in step.
void World::MarkOwn(int64_t layer) {
  own_layers_[static_cast<size_t>(layer)] = 1;
  plain_layers_[static_cast<size_t>(layer)] = !IsBlocking(layer) && snapshot_ == nullptr ? 1 : 0;
}

void World::FollowLive(int64_t layer) {
  // A frozen layer must keep its old values; following here would leak a pass's writes into what
  // that pass reads.
  if (snapshot_ == nullptr || frozen_[static_cast<size_t>(layer)] != 0) return;
  snapshot_->layers_[static_cast<size_t>(layer)] = layers_[static_cast<size_t>(layer)];
  if (IsBlocking(layer)) {
    snapshot_->topo_ = topo_;
    snapshot_->walls_ = walls_;
  }
}

bool World::Write(int64_t layer, LocationID at, model::UpdateOp op, const model::PayloadValue& value) {
  const std::optional<int64_t> cell = Index(at);
  return cell && WriteCell(layer, *cell, op, value);
}

// The order matters: the store precedes PatchAround, which reads the new layer, and FollowLive
// comes last because patching may replace topo_. A refused write returns before walls_ moves, so
// remembered paths stay valid.
bool World::WriteCellKept(int64_t layer, int64_t cell, model::UpdateOp op, const model::PayloadValue& value) {
  OwnLayer(layer);  // never write the compiled environment's storage
  if (!spatialalgo::Write(layers_[static_cast<size_t>(layer)].Cells, cell, op, value)) return false;
  if (IsBlocking(layer)) {
    ++walls_;
    PatchAround(cell);
  }
  FollowLive(layer);
  return true;
}

void World::PatchAround(int64_t cell) {
  // A world that shared the environment's derived topology takes its own before patching:
  // the shared one is never written.
  if (owned_ == nullptr) {
    OwnTopology();
    return;  // built from the current layers: nothing left to patch
  }
  tables_ = nullptr;
  spatialalgo::Patch(*owned_, *env_, layers_, cell);
  // A mask records which adjacent cells can be entered, so opening or closing one cell changes its
  // neighbours' masks too. Negative entries are directions with no neighbour.
  std::vector<int32_t> around;
  spatialalgo::Neighbours(owned_->Shape, cell, around);
  for (const int32_t n : around) {
    if (n >= 0) spatialalgo::Patch(*owned_, *env_, layers_, n);
  }
}

bool World::Passable(LocationID at) const {
  const std::optional<int64_t> cell = Index(at);
  if (!cell) return false;
  // New builds no masks for a graph, so this test has to come before the mask is read.
  if (!grid_ || unblocked_) return true;
  return (topo_->Masks[static_cast<size_t>(*cell)] & spatialalgo::kOpen) != 0;
}

std::optional<std::array<int64_t, 2>> World::NeighbourOccupantsSumsAtEdge(int64_t first, int64_t second, LocationID at,
                                                                          uint64_t directions, int count) const {
  SumsCell cell;
  if (SumsCellOf(first, second, at, directions, count, cell)) {
    const int64_t w = cell.A->Width;
    const int64_t h = cell.A->Height;
    // One unsigned comparison tests both edges: with h = 5, rows 1 to 3 give 0 to 2, below 3; row
    // 4 gives 3 and row 0 wraps to the largest value. With h = 1 the bound wraps as well, and row
    // 0 still fails because the two are equal.
    const bool inner_row = cell.InRow - 1 < static_cast<uint64_t>(h - 2);
    const bool inner_col = cell.InCol - 1 < static_cast<uint64_t>(w - 2);
    if ((inner_row || wraps_rows_in_tile_) && (inner_col || wraps_cols_in_tile_)) {
      // An edge cell of a toroidal grid whose one tile spans the axis it is on the edge of, as
      // NeighbourOccupantsSum wraps it: the steps to the rows above and below and the columns
      // left and right land on the far side of the same tile where they cross its edge.
      const int64_t cells = w * h;
      // For w = 4 and h = 3, going up from row 0 is 12 - 4 = +8, the same column of the last row,
      // and down from row 2 is -8. Left from column 0 is +3, the end of the same row.
      const int64_t up = cell.InRow == 0 ? cells - w : -w;
      const int64_t down = cell.InRow == static_cast<uint64_t>(h - 1) ? w - cells : w;
      const int64_t left = cell.InCol == 0 ? w - 1 : -1;
      const int64_t right = cell.InCol == static_cast<uint64_t>(w - 1) ? 1 - w : 1;
      const auto at_cell = static_cast<size_t>(static_cast<int64_t>(cell.InCol) + w * static_cast<int64_t>(cell.InRow));
      const auto around = [&](const int32_t* counts) {
        // The first term is widened so that the whole chain adds in 64 bits.
        return int64_t{counts[up + left]} + counts[up] + counts[up + right] + counts[left] + counts[right] +
               counts[down + left] + counts[down] + counts[down + right];
      };
      return std::array{around(cell.A->Counts.data() + at_cell), around(cell.B->Counts.data() + at_cell)};
    }
  }
  // Otherwise each machine is summed separately, and if either has no answer the pair has none.
  const std::optional<int64_t> x = NeighbourOccupantsSum(first, at, directions, count);
  if (!x) return std::nullopt;
  const std::optional<int64_t> y = NeighbourOccupantsSum(second, at, directions, count);
  if (!y) return std::nullopt;
  return std::array{*x, *y};
}

// On a grid only the destination matters. On a graph the move must follow a link out of `from`,
// except that an unplaced `from` may enter at any indexed node.
bool World::AdmitsBlocked(LocationID from, LocationID to) const {
  if (grid_) return Passable(to);
  const std::optional<int64_t> target = Index(to);
  if (!target) return false;
  if (!from.Placed()) return true;
  const std::optional<int64_t> source = Index(from);
  if (!source) return false;
  for (const int32_t n : LinkTargets(*source)) {
    if (n == *target) return true;
  }
  return false;
}

int64_t World::Exits(LocationID at) const {
  const std::optional<int64_t> cell = Index(at);
  if (!cell) return 0;
  // Only the low eight bits stand for directions, so a mask whose low byte is 0x05 gives 2 exits.
  if (grid_) return std::popcount(static_cast<unsigned>(topo_->Masks[static_cast<size_t>(*cell)] & 0xFFu));
  return static_cast<int64_t>(LinkTargets(*cell).size());
}

namespace {

// Calls add(value) with the value of each cell of `cells` that `nodes` lists, in turn, as
// spatial::Read gives it, the storage's kind settled once for the whole list: a node's
// neighbours are read in one plain loop over its links.
template <class Add>
void EachValue(const spatial::Cells& cells, std::span<const int32_t> nodes, Add&& add) {
  std::visit(
      [&](const auto& storage) {
        using Storage = std::decay_t<decltype(storage)>;
        for (const int32_t node : nodes) {
          const auto n = static_cast<size_t>(node);
          if constexpr (std::is_same_v<Storage, std::monostate>) {
            add(Number{});
          } else if constexpr (std::is_same_v<Storage, std::shared_ptr<spatial::BitCells>>) {
            // Bits are packed 64 to a word: node 70 is bit 6 of word 1.
            add(Number{.I = static_cast<int64_t>((storage->Values[n / 64] >> (n % 64)) & 1)});
          } else if constexpr (std::is_same_v<Storage, std::shared_ptr<spatial::FloatCells>>) {
            add(Number{.F = storage->Values[n], .Float = true});
          } else if constexpr (std::is_same_v<Storage, std::shared_ptr<spatial::PaletteCells>>) {
            add(storage->Values[storage->Index->Values[n]]);
          } else if constexpr (std::is_same_v<Storage, std::shared_ptr<spatial::ConstCells>>) {
            add(storage->Value);
          } else {
            // The remaining kinds are read as integer arrays; a new storage kind lands here unless
            // it gets a branch of its own.
            add(Number{.I = storage->Values[n]});
          }
        }
      },
      cells);
}

}  // namespace

std::optional<int64_t> World::CountNeighbours(int64_t layer, LocationID at) const {
  // On a topology the column is the node.
  int64_t row = 0;
  int64_t col = 0;
  // No answer for an unplaced location or an unknown layer, which differs from a count of 0.
  if (!RowCol(at, row, col) || layer < 0 || layer >= LayerCount()) return std::nullopt;
  const spatial::Cells& cells = layers_[static_cast<size_t>(layer)].Cells;
  int64_t count = 0;
  if (!grid_) {
    EachValue(cells, LinkTargets(col), [&](const Number& v) { count += v.NonZero() ? 1 : 0; });
    return count;
  }
  EachNeighbourCell(row, col, [&](int64_t n) { count += spatial::Read(cells, n).NonZero() ? 1 : 0; });
  return count;
}

std::optional<NeighbourSum> World::SumNeighbours(int64_t layer, LocationID at) const {
  // On a topology the column is the node.
  int64_t row = 0;
  int64_t col = 0;
  if (!RowCol(at, row, col) || layer < 0 || layer >= LayerCount()) return std::nullopt;
  const spatial::Layer& l = layers_[static_cast<size_t>(layer)];
  NeighbourSum out;
  out.Sum.Float = l.Float;
  const auto add = [&](const Number& v) {
    if (l.Float) {
      // Float layers add as doubles. Integer layers add with an overflow check: the largest int64
      // plus 1 sets Inexact, after which further values are skipped and Sum.I is no longer
      // meaningful.
      out.Sum.F += v.Float ? v.F : static_cast<double>(v.I);
    } else if (!out.Inexact && __builtin_add_overflow(out.Sum.I, v.I, &out.Sum.I)) {
      out.Inexact = true;
    }
  };
  if (!grid_) {
    EachValue(l.Cells, LinkTargets(col), add);
    return out;
  }
  EachNeighbourCell(row, col, [&](int64_t n) { add(spatial::Read(l.Cells, n)); });
  return out;
}

// Either end may be unplaced: without a `from` this is an arrival, without a `to` a removal. Equal
// ends and untracked machines change nothing.
void World::MoveAcross(int64_t machine, LocationID from, LocationID to) {
  if (from == to || machine < 0 || machine >= static_cast<int64_t>(occ_.size()) ||
      !occ_[static_cast<size_t>(machine)].Tracked) {
    return;
  }
  std::shared_ptr<OccupancyTile>* departed = nullptr;
  int64_t r = 0;
  int64_t c = 0;
  if (RowCol(from, r, c)) {
    int64_t within = 0;
    std::shared_ptr<OccupancyTile>& tile = (*occ_[static_cast<size_t>(machine)].Tiles)[SlotAt(r, c, within)];
    if (tile != nullptr) {
      --tile->Counts[static_cast<size_t>(within)];
      --tile->Total;
      departed = &tile;
    }
  }
  if (RowCol(to, r, c)) {
    int64_t within = 0;
    std::shared_ptr<OccupancyTile>& tile = (*occ_[static_cast<size_t>(machine)].Tiles)[SlotAt(r, c, within)];
    if (tile == nullptr) {
      auto fresh = std::make_shared<OccupancyTile>();
      // Edge tiles are clipped to the grid: with 10 columns and tiles of 4, column 9 lies in a
      // tile min(4, 10 - 8) = 2 wide, the width tile_steps_ assumes for the last column.
      fresh->Width = std::min(kTile, cols_ - kTile * (c / kTile));
      fresh->Height = std::min(kTile, rows_ - kTile * (r / kTile));
      fresh->Counts.assign(static_cast<size_t>(fresh->Width * fresh->Height), 0);
      tile = std::move(fresh);
    }
    ++tile->Counts[static_cast<size_t>(within)];
    ++tile->Total;
  }
  // Emptied tiles are released only after the arrival is counted. A lone occupant moving within
  // its tile takes Total from 1 to 0 and back to 1, so the tile survives instead of being freed
  // and allocated again.
  if (departed != nullptr && *departed != nullptr && (*departed)->Total == 0) departed->reset();
}

Pass World::NewPass(bool neighbours) { return Pass(*this, neighbours); }

space::Cells World::Cells(std::span<const model::StateMachine> machines) const {
  std::vector<std::string> occupied(machines.size());
  // Names stay at their machine's index, with untracked machines leaving their entry unfilled.
  for (size_t m = 0; m < machines.size() && m < occ_.size(); ++m) {
    if (occ_[m].Tracked) occupied[m] = machines[m].Name;
  }
  return space::Cells(*this, env_->Columns(occupied).Cells);
}

std::optional<space::Edges> World::Edges() const {
  if (grid_) return std::nullopt;
  return space::Edges(*this, env_->Columns({}).Edges);
}

// Gives the lowest index when several fields are tracked; New uses only whether there is one.
std::optional<int64_t> FirstTrackedField(const model::StateMachine& machine) {
  for (size_t f = 0; f < machine.Fields.size(); ++f) {
    if (machine.Fields[f].Tracked) return static_cast<int64_t>(f);
  }
  return std::nullopt;
}

}  // namespace ot::space
