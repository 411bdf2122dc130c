// World: the run-time form of a scenario's environment. A grid of cells or a topology of nodes,
// the run's own copies of the layers it writes, how many entities of each machine stand on each
// cell, the wall structure that movement and path search consult and, under synchronous
// updates, a snapshot world that answers reads of the snapshot frame.
//
//   World w = World::New(env, config.StateMachines, config.RunLayers(), model::UpdateMode::kAsync);
//   w.Write(food, LocationID::FromGrid(2, 3), model::UpdateOp::kAdd, {.Kind = kFloat, .F = 1.5});
//   w.Read(food, LocationID::FromGrid(2, 3));     // Number{.F = 1.5, .Float = true}
//   w.Move(walker, LocationID::Unplaced(), at);   // place one walker on `at`
//   w.Occupants(walker, at);                       // 1
//
// Every operation that takes a location fails (nullopt, false or 0 as documented) for a location
// the environment does not index.
//
// Thread safety: one world is shared by the partitions of a run. Each partition writes only the
// layers it owns and moves only its own machines, and snapshots and commits only those; no lock
// is taken here. The shared derived topology and path tables of the environment are built under
// the environment's own lock and read-only afterwards.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/engine/model/machine.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/regime.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/graph.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/model/spatial/number.h"
#include "core/engine/model/spatial/path_tables.h"
#include "core/engine/model/spatial/wall_topology.h"
#include "core/engine/model/value.h"
#include "core/engine/runtime/space/export_sources.h"
#include "core/engine/spatial/storage.h"

namespace ot::space {

class Search;
class Pass;

// Side of an occupancy tile: occupancy is counted in blocks of kTile x kTile cells.
inline constexpr int64_t kTile = 64;

// The bits of one direction in the packed directions of World::NeighbourOccupantsSum.
inline constexpr int kPackedDirectionBits = 4;

// The counts of one block of cells: cell (r, c) at (c mod 64) + Width x (r mod 64).
struct OccupancyTile {
  int64_t Width = 0;
  int64_t Height = 0;
  std::vector<int32_t> Counts{};
  int64_t Total = 0;
};

// One machine's tile slots, one per block, row-major by block; a null slot is an all-zero tile.
using TileList = std::vector<std::shared_ptr<OccupancyTile>>;

// One machine's counts. Tracked is false (and Tiles null) for a machine without a location
// field. The snapshot world shares the live tile list itself between synchronous turns, so it
// sees tiles made and released meanwhile.
struct Occupancy {
  bool Tracked = false;
  std::shared_ptr<TileList> Tiles{};
};

// A sum over a cell's neighbours; Inexact when an integer sum overflowed 64 bits.
struct NeighbourSum {
  spatial::Number Sum{};
  bool Inexact = false;
};

// The attribute value of the cheapest edge between two nodes. Nodes is false when either end
// is not a node; Found is false when no edge leads from one to the other.
struct EdgeAnswer {
  bool Nodes = false;
  bool Found = false;
  spatial::Number Value{};
};

class World {
 public:
  // A world over `env` (which must outlive it). `machines` are the config's machines in order;
  // a machine with a tracked field gets occupancy. `written` holds one flag per layer (true
  // when some machine or rule writes it); null means every layer is written. Update mode sync
  // keeps a snapshot world.
  static std::unique_ptr<World> New(std::shared_ptr<const spatial::Environment> env,
                                    std::span<const model::StateMachine> machines, const std::vector<bool>* written,
                                    model::UpdateMode update);

  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  const spatial::Environment& Env() const { return *env_; }
  bool Grid() const { return grid_; }
  int64_t Rows() const { return rows_; }
  int64_t Cols() const { return cols_; }
  // rows x cols on a grid, the node count on a topology.
  int64_t CellCount() const { return rows_ * cols_; }
  const spatial::Layer& Layer(int64_t layer) const { return layers_[static_cast<size_t>(layer)]; }
  int64_t LayerCount() const { return layer_count_; }
  // The location of a cell: row and column on a grid, the index itself on a topology.
  spatial::LocationID Location(int64_t cell) const;
  // The cell of a location; nullopt when the environment does not index it. Inline: every
  // layer write and every move to a location finds its cell here.
  std::optional<int64_t> Index(spatial::LocationID at) const;

  // The snapshot world when `frame` is not the live frame and a snapshot exists, else this.
  const World& Frame(model::Frame frame) const;
  World* SnapshotWorld() { return snapshot_.get(); }
  // Start of a synchronous step phase: the snapshot gets its own copy of the listed layers
  // and machines' occupancy. No-op without a snapshot.
  void Snapshot(std::span<const int64_t> machines, std::span<const int64_t> layers);
  // End of a synchronous turn: the snapshot shares the live layers and occupancy again.
  void Commit(std::span<const int64_t> machines, std::span<const int64_t> layers);
  // Puts restored cell storage in place (a checkpoint's layer).
  void RestoreLayer(int64_t layer, spatial::Cells cells);
  // Gives the world its own writable storage for a layer it still shares with the compiled
  // environment (a layer initialiser writes every layer it initialises).
  void OwnLayer(int64_t layer);

  // --- Cells and layers ---
  std::optional<spatial::Number> Read(int64_t layer, spatial::LocationID at) const;
  // The same by cell index, for callers that already hold it (0 <= cell < CellCount()); empty
  // for a layer that does not exist.
  std::optional<spatial::Number> ReadCell(int64_t layer, int64_t cell) const;
  // Set, add or subtract one cell; false (nothing changed) when the location is not indexed or
  // the storage refuses the value. A write to the blocking layer updates the wall structure.
  bool Write(int64_t layer, spatial::LocationID at, model::UpdateOp op, const model::PayloadValue& value);
  // The same by cell index, for callers that already hold it (0 <= cell < CellCount()).
  // Inline: a layer write action makes one per entity step.
  bool WriteCell(int64_t layer, int64_t cell, model::UpdateOp op, const model::PayloadValue& value);
  bool Passable(spatial::LocationID at) const;
  // Whether an entity may enter `to` from `from` (unplaced `from`: placing it). Inline where a
  // grid has no blocking layer, as for every move to a location there.
  bool Admits(spatial::LocationID from, spatial::LocationID to) const;
  // Grid only: whether the step from `at` in direction 1..8 is open.
  bool Open(spatial::LocationID at, int64_t direction) const;
  // A toroidal grid without a blocking layer: every step Neighbour finds is open.
  bool OpenEverywhere() const { return unblocked_ && toroidal_; }
  // Grid: open directions; topology: leaving edges; 0 when not indexed.
  int64_t Exits(spatial::LocationID at) const;
  // Grid only: the neighbour in direction 1..8 (walls ignored).
  std::optional<spatial::LocationID> Neighbour(spatial::LocationID at, int64_t direction) const;
  // Neighbour's answer in `next`, false where it is nullopt: for a caller that keeps the
  // location in a register rather than an optional passed through memory.
  bool NeighbourInto(spatial::LocationID at, int64_t direction, spatial::LocationID& next) const;
  std::optional<int64_t> CountNeighbours(int64_t layer, spatial::LocationID at) const;
  std::optional<NeighbourSum> SumNeighbours(int64_t layer, spatial::LocationID at) const;
  // Entities of the machine on the cell: 0 for an untracked machine; nullopt when not indexed.
  std::optional<int64_t> Occupants(int64_t machine, spatial::LocationID at) const;
  // The sum of Occupants(machine, at) over the machines, the location decoded once.
  std::optional<int64_t> OccupantsSum(std::span<const int64_t> machines, spatial::LocationID at) const;
  // Occupants(machine, *Neighbour(at, direction)) in one read: nullopt where Neighbour is.
  std::optional<int64_t> NeighbourOccupants(int64_t machine, spatial::LocationID at, int64_t direction) const;
  // The sum of NeighbourOccupants(machine, at, d) over `count` directions d (at most 16),
  // packed kPackedDirectionBits each with the first in the lowest bits: the location is decoded
  // once for all of them. nullopt where any of those counts is.
  std::optional<int64_t> NeighbourOccupantsSum(int64_t machine, spatial::LocationID at, uint64_t directions,
                                               int count) const;
  // NeighbourOccupantsSum of two machines over the same directions, as two calls answer them:
  // around most cells the location is decoded once for both. nullopt where either is (the
  // two fail alike).
  std::optional<std::array<int64_t, 2>> NeighbourOccupantsSums(int64_t first, int64_t second, spatial::LocationID at,
                                                               uint64_t directions, int count) const;
  // NeighbourOccupantsSums of a cell off its tile's edges in a Moore neighbourhood, the cells of
  // nearly every call, into `sums`: false, nothing read, for any other cell or directions.
  // Inline, with no call on its way: a caller that leaves the rest to NeighbourOccupantsSums out
  // of line keeps its registers.
  bool InnerOccupantsSums(int64_t first, int64_t second, spatial::LocationID at, uint64_t directions, int count,
                          std::array<int64_t, 2>& sums) const;
  // Read(layer, *Neighbour(at, direction)) in one read: nullopt where Neighbour or Read is.
  std::optional<spatial::Number> NeighbourRead(int64_t layer, spatial::LocationID at, int64_t direction) const;
  // Calls visit(k, NeighbourRead(layer, at, d)) for the k-th of `count` directions d (at most
  // 16), packed kPackedDirectionBits each with the first in the lowest bits, in turn: the
  // location and the layer's storage are looked up once for all of them.
  template <class Visit>
  void NeighbourReads(int64_t layer, spatial::LocationID at, uint64_t directions, int count, Visit&& visit) const;
  // Moves one unit of the machine's occupancy; an unplaced (or unindexed) end is skipped.
  // Inline: a move between two cells of one tile, the step of nearly every moving entity,
  // changes two counts of the tile and nothing else.
  void Move(int64_t machine, spatial::LocationID from, spatial::LocationID to);
  // Grid only: the step of an entity of the machine standing on `at` in direction 1..8, its
  // neighbour that way (walls ignored) in `to`, and the machine's occupancy moved there, as
  // NeighbourInto, Open and Move make it with the location decoded once. False, nothing
  // changed, where NeighbourInto finds no neighbour or `reading` says the way is not open.
  bool StepOccupant(int64_t machine, spatial::LocationID at, int64_t direction, const World& reading,
                    spatial::LocationID& to);
  // Asks the processor to fetch the machine's count on the cell and the counts of the rows
  // above and below it in its tile, for a Move soon after: a move first works out its
  // destination, and the cache misses of the count it leaves and of the one a step arrives
  // at overlap that work. A world of one occupancy tile fetches nothing. Always inlined: a
  // call to a function that only reads and prefetches counts as free of effects, and the
  // compiler drops it.
  void PrefetchOccupants(int64_t machine, spatial::LocationID at) const;
  const Occupancy& OccupancyOf(int64_t machine) const { return occ_[static_cast<size_t>(machine)]; }

  // --- Topology operations: fail on a grid or when a location is not a node ---
  std::optional<spatial::LocationID> PathNext(Search& search, spatial::LocationID from, spatial::LocationID to) const;
  std::optional<spatial::LocationID> NeighbourAt(spatial::LocationID at, int64_t i) const;
  std::optional<spatial::Number> ExitValue(int64_t attr, spatial::LocationID at, int64_t i) const;
  // The position of the first leaving edge whose attribute equals v (-1 when none).
  std::optional<int64_t> FindExit(int64_t attr, spatial::LocationID at, double v) const;
  EdgeAnswer EdgeValue(int64_t attr, spatial::LocationID from, spatial::LocationID to) const;
  std::optional<int64_t> InDegree(spatial::LocationID at) const;
  std::optional<double> Euclidean(spatial::LocationID a, spatial::LocationID b) const;
  std::optional<int64_t> LatticeNode(int64_t row, int64_t col) const;
  std::optional<spatial::GridPoint> LatticeCoord(spatial::LocationID at) const;

  // --- Path search ---
  // Grid: A* steps (int); topology: the route cost (float when the weight is a float).
  std::optional<spatial::Number> PathDistance(Search& search, spatial::LocationID from, spatial::LocationID to) const;
  // Grid only: the direction code of the first step.
  std::optional<int64_t> PathDirection(Search& search, spatial::LocationID from, spatial::LocationID to) const;

  // --- Wall structure (grids) ---
  const spatial::Topology* Walls() const { return topo_.get(); }
  const spatial::PathTables* Tables() const { return tables_.get(); }
  uint64_t WallsVersion() const { return walls_; }
  const spatial::Graph* Graph() const { return graph_.get(); }

  // A rule pass over the world; `neighbours` prepares the adjacency for neighbour reads.
  Pass NewPass(bool neighbours);

  // --- Export ---
  // The cells as a column source; `machines` are the config's machines in order (a machine
  // gets an occupancy column when the world tracks it).
  space::Cells Cells(std::span<const model::StateMachine> machines) const;
  // The edges of a topology as a column source; none on a grid.
  std::optional<space::Edges> Edges() const;

 private:
  friend class Pass;
  World() = default;

  bool IsBlocking(int64_t layer) const { return grid_ && layer == env_->BlockedBy; }
  // Admits on a topology or a grid with a blocking layer.
  bool AdmitsBlocked(spatial::LocationID from, spatial::LocationID to) const;
  // Marks the layer's storage as this run's own and settles whether its writes are plain.
  void MarkOwn(int64_t layer);
  // WriteCell for a layer that is not plain: takes the storage as the run's own first, patches
  // the walls after a write to the blocking layer and lets the snapshot follow.
  bool WriteCellKept(int64_t layer, int64_t cell, model::UpdateOp op, const model::PayloadValue& value);
  // Recomputes the mask of `cell` and of each of its neighbours on the grid.
  void PatchAround(int64_t cell);
  // The two tiles of a cell that NeighbourOccupantsSums reads with fixed steps, when it may (a
  // grid, the eight Moore directions, both tiles there), and the cell in them. Two tiles of one
  // slot share its shape, which the slot's place on the grid settles.
  struct SumsCell {
    const OccupancyTile* A = nullptr;
    const OccupancyTile* B = nullptr;
    uint64_t InRow = 0;
    uint64_t InCol = 0;
  };
  bool SumsCellOf(int64_t first, int64_t second, spatial::LocationID at, uint64_t directions, int count,
                  SumsCell& cell) const;
  // NeighbourOccupantsSums of a cell on its tile's edge, or of one its fixed steps do not read.
  // Out of line, so that the callers' common path keeps its registers.
  [[gnu::noinline]] std::optional<std::array<int64_t, 2>> NeighbourOccupantsSumsAtEdge(int64_t first, int64_t second,
                                                                                       spatial::LocationID at,
                                                                                       uint64_t directions,
                                                                                       int count) const;
  // Move for the moves that make, release or leave a tile, or change tiles.
  void MoveAcross(int64_t machine, spatial::LocationID from, spatial::LocationID to);
  // Move between the grid cells (from_row, from_col) and (to_row, to_col) of a tracked machine
  // when both are in one tile with an entity in it, the step of nearly every moving entity:
  // two counts of the tile change. False, nothing changed, for any other move.
  bool MoveWithinTile(int64_t machine, int64_t from_row, int64_t from_col, int64_t to_row, int64_t to_col);
  // Own topology for a grid, built from this world's layers, without tables.
  void OwnTopology();
  // The snapshot follows the live record of a layer that is not frozen.
  void FollowLive(int64_t layer);
  // The i-th leaving edge of node n, or -1.
  int64_t LeavingEdge(int64_t node, int64_t i) const;
  // Topology: the node of a location; nullopt when it names none.
  std::optional<int64_t> NodeOf(spatial::LocationID at) const;
  // Topology: the nodes that node n's leaving links reach, in link order.
  std::span<const int32_t> LinkTargets(int64_t node) const {
    return {out_targets_ + out_offsets_[node], out_targets_ + out_offsets_[node + 1]};
  }
  // The row and column of an indexed location (on a topology row 0 and the node's index);
  // false when the environment does not index it.
  bool RowCol(spatial::LocationID at, int64_t& row, int64_t& col) const;
  // RowCol on a grid, for a caller that knows the world is one.
  bool GridRowCol(spatial::LocationID at, int64_t& row, int64_t& col) const;
  // The tile slot of the cell at (row, col) and the cell's position within the tile.
  size_t SlotAt(int64_t row, int64_t col, int64_t& within) const;
  // The row and column of the neighbour of `at` in direction 1..8 (walls ignored); false where
  // Neighbour answers nullopt.
  bool NeighbourRowCol(spatial::LocationID at, int64_t direction, int64_t& row, int64_t& col) const;
  // Whether the grid cell (row, col) is off every edge of the grid, as most cells are: each of
  // its neighbours lies a fixed step (cell_steps_) from its index, with no wrap and no bound.
  // As unsigned numbers one comparison per axis finds either edge; a grid of fewer than three
  // rows or columns has no such cell.
  bool Inner(int64_t row, int64_t col) const {
    return static_cast<uint64_t>(row - 1) < static_cast<uint64_t>(rows_ - 2) &&
           static_cast<uint64_t>(col - 1) < static_cast<uint64_t>(cols_ - 2);
  }
  // The index of the neighbour of the grid cell (row, col) in direction 0..15 (walls ignored)
  // in `cell`; false where Neighbour answers nullopt. An inner cell adds the direction's step
  // to its index; any other steps its row and column and wraps them. Every read of a cell's
  // neighbours finds them here.
  bool NeighbourCell(int64_t row, int64_t col, uint64_t direction, int64_t& cell) const;
  // Calls visit(n) with the index n of each neighbour of the grid cell (row, col) in slot
  // order, as NeighbourCell finds them.
  template <class Visit>
  void EachNeighbourCell(int64_t row, int64_t col, Visit&& visit) const;
  // Moves the grid cell (row, col) one step to its neighbour in `slot` of the neighbourhood,
  // wrapped on a toroidal grid; false when the step leaves a bounded grid.
  bool StepRowCol(int8_t slot, int64_t& row, int64_t& col) const;
  // The machine's occupancy tile holding the grid cell (row, col), which must be on the grid,
  // and the cell's position in it; nullptr for an untracked machine or a tile not yet made.
  const OccupancyTile* TileAt(int64_t machine, int64_t row, int64_t col, int64_t& within) const;
  // Entities of the machine on the grid cell (row, col), which must be on the grid.
  int64_t CountAt(int64_t machine, int64_t row, int64_t col) const;
  // The machine's tile list; null for an untracked or unknown machine.
  const TileList* TilesOf(int64_t machine) const;
  // The count on the grid cell (row, col), which must be on the grid, in a tile list.
  int64_t CountIn(const TileList& tiles, int64_t row, int64_t col) const;

  std::shared_ptr<const spatial::Environment> env_{};
  bool grid_ = true;
  int64_t rows_ = 0;
  int64_t cols_ = 0;
  // The environment's neighbour slots and whether its edges wrap, held here for Neighbour.
  int slots_ = 0;
  // Per direction 0..8, its slot in the neighbourhood; -1 where it has none (and on a topology)
  // and for the other codes a packed direction can hold, 9..15.
  std::array<int8_t, size_t{1} << kPackedDirectionBits> neighbour_slots_{};
  bool toroidal_ = false;
  int64_t tiles_across_ = 0;  // occupancy tiles in a row of tiles
  // Per packed direction, how far its neighbour's count lies from the cell's in an occupancy
  // tile, for a cell whose neighbours share its tile: [0] in a tile kTile wide, [1] in one of
  // the last column of tiles, which may be narrower; kNoStep where the direction has none.
  static constexpr int32_t kNoStep = INT32_MIN;
  std::array<std::array<int32_t, size_t{1} << kPackedDirectionBits>, 2> tile_steps_{};
  // The steps of two packed directions, the first in the low bits, as tile_steps_ holds each;
  // both kNoStep where either direction has none.
  struct StepPair {
    int32_t First = kNoStep;
    int32_t Second = kNoStep;
  };
  std::array<std::array<StepPair, size_t{1} << (2 * kPackedDirectionBits)>, 2> tile_step_pairs_{};
  // Per packed direction, how far its neighbour's cell index lies from an inner cell's (Inner),
  // from the grid's width and neighbourhood; kNoCellStep where the direction has none.
  static constexpr int64_t kNoCellStep = INT64_MIN;
  std::array<int64_t, size_t{1} << kPackedDirectionBits> cell_steps_{};
  // Directions 1 to 8 packed, the first in the lowest bits, in a Moore neighbourhood; else a
  // value no list of eight directions packs to (it has bits above them).
  uint64_t moore_directions_ = kNoMooreDirections;
  static constexpr uint64_t kNoMooreDirections = ~uint64_t{0};
  // A toroidal grid of one row (column) of tiles: a step across its top or bottom (left or
  // right) edge stays in the tile.
  bool wraps_rows_in_tile_ = false;
  bool wraps_cols_in_tile_ = false;
  // A grid without a blocking layer: every cell is open and its masks never change, so
  // passability (and on a toroidal grid every step) is known without reading them.
  bool unblocked_ = false;
  std::vector<spatial::Layer> layers_{};
  // layers_.size(), kept apart as machine_count_ is: every layer read and write checks it.
  int64_t layer_count_ = 0;
  // Per-layer flags are bytes, not std::vector<bool> bits: partitions set the flags of their
  // own layers concurrently.
  std::vector<uint8_t> own_layers_{};  // per layer: the storage is this run's own
  // Per layer: its own storage, not the blocking layer, and no snapshot to follow it, so that a
  // write is the storage's write alone.
  std::vector<uint8_t> plain_layers_{};
  std::vector<Occupancy> occ_{};
  // occ_.size(), kept apart: the size of a vector of 24-byte records is a division.
  uint64_t machine_count_ = 0;
  std::unique_ptr<World> snapshot_{};
  std::vector<uint8_t> frozen_{};  // per layer, with a snapshot: it holds its own copy
  // Grid: the wall structure. `owned` is set when this world may patch it (then topo_ is it).
  std::shared_ptr<const spatial::Topology> topo_{};
  std::shared_ptr<spatial::Topology> owned_{};
  std::shared_ptr<const spatial::PathTables> tables_{};
  uint64_t walls_ = 0;
  // Topology: the graph, and its leaving links as offsets and targets (the graph's Out
  // lists, which it holds while this world does): node n's links reach
  // out_targets_[out_offsets_[n] .. out_offsets_[n + 1]), so the reads of a node's neighbours
  // walk two contiguous arrays.
  std::shared_ptr<const spatial::Graph> graph_{};
  const int32_t* out_offsets_ = nullptr;
  const int32_t* out_targets_ = nullptr;
};

// The calls expressions make for every neighbour of every entity, and the move's step, inline
// where they are called (always: the environment call that makes them is large enough for the
// compiler to keep them out of line otherwise).

inline const World& World::Frame(model::Frame frame) const {
  if (frame != model::Frame::kLive && snapshot_ != nullptr) return *snapshot_;
  return *this;
}

[[gnu::always_inline]] inline std::optional<spatial::Number> World::Read(int64_t layer, spatial::LocationID at) const {
  // The cell from the location's row and column (a topology's node: row 0), as Index gives it.
  int64_t row = 0;
  int64_t col = 0;
  if (!RowCol(at, row, col)) return std::nullopt;
  return ReadCell(layer, row * cols_ + col);
}

[[gnu::always_inline]] inline std::optional<spatial::Number> World::ReadCell(int64_t layer, int64_t cell) const {
  if (layer < 0 || layer >= LayerCount()) return std::nullopt;
  const spatial::Cells& cells = layers_[static_cast<size_t>(layer)].Cells;
  // Float storage, the kind of every diffused layer, without the visit.
  if (const auto* f = std::get_if<std::shared_ptr<spatial::FloatCells>>(&cells)) {
    return spatial::Number{.F = (*f)->Values[static_cast<size_t>(cell)], .Float = true};
  }
  return spatial::Read(cells, cell);
}

[[gnu::always_inline]] inline std::optional<int64_t> World::Index(spatial::LocationID at) const {
  // A grid cell from the location's row and column, as RowCol checks them.
  if (!grid_) return NodeOf(at);
  int64_t row = 0;
  int64_t col = 0;
  if (!RowCol(at, row, col)) return std::nullopt;
  return row * cols_ + col;
}

[[gnu::always_inline]] inline bool World::WriteCell(int64_t layer, int64_t cell, model::UpdateOp op,
                                                    const model::PayloadValue& value) {
  if (layer < 0 || layer >= LayerCount()) return false;
  const auto at = static_cast<size_t>(layer);
  if (plain_layers_[at] == 0) return WriteCellKept(layer, cell, op, value);
  spatial::Cells& cells = layers_[at].Cells;
  // Float storage, the kind of every diffused layer, written here without the storage's
  // general write: it never widens, so the write is the update of one double.
  if (auto* floats = std::get_if<std::shared_ptr<spatial::FloatCells>>(&cells)) {
    return spatialalgo::WriteFloat((*floats)->Values[static_cast<size_t>(cell)], op, value.F);
  }
  // Bit storage while the result stays 0 or 1, as the storage's general write takes it first.
  if (auto* bits = std::get_if<std::shared_ptr<spatial::BitCells>>(&cells)) {
    const std::optional<bool> done =
        spatialalgo::WriteBit((*bits)->Values.data(), static_cast<size_t>(cell), op, value.I);
    if (done) return *done;
  }
  return spatialalgo::Write(cells, cell, op, value);
}

[[gnu::always_inline]] inline bool World::RowCol(spatial::LocationID at, int64_t& row, int64_t& col) const {
  if (!grid_) {
    const std::optional<int64_t> node = NodeOf(at);
    if (!node) return false;
    row = 0;
    col = *node;
    return true;
  }
  return GridRowCol(at, row, col);
}

[[gnu::always_inline]] inline std::optional<int64_t> World::NodeOf(spatial::LocationID at) const {
  // The node count is the one column of a topology; as an unsigned number an unplaced or
  // negative location is past it.
  if (static_cast<uint64_t>(at.Value()) >= static_cast<uint64_t>(cols_)) return std::nullopt;
  return at.Value();
}

[[gnu::always_inline]] inline std::optional<spatial::LocationID> World::NeighbourAt(spatial::LocationID at,
                                                                                    int64_t i) const {
  if (grid_) return std::nullopt;
  const std::optional<int64_t> node = NodeOf(at);
  if (!node) return std::nullopt;
  const int32_t first = out_offsets_[*node];
  if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(out_offsets_[*node + 1] - first)) return std::nullopt;
  return spatial::LocationID(out_targets_[first + i]);
}

[[gnu::always_inline]] inline bool World::GridRowCol(spatial::LocationID at, int64_t& row, int64_t& col) const {
  if (!at.Placed()) return false;
  const auto r = static_cast<int32_t>(at.Value() >> 32);
  const auto c = static_cast<int32_t>(at.Value());
  // As unsigned numbers a negative row or column is past every bound: one comparison each.
  if (static_cast<uint64_t>(int64_t{r}) >= static_cast<uint64_t>(rows_) ||
      static_cast<uint64_t>(int64_t{c}) >= static_cast<uint64_t>(cols_)) {
    return false;
  }
  row = r;
  col = c;
  return true;
}

[[gnu::always_inline]] inline size_t World::SlotAt(int64_t row, int64_t col, int64_t& within) const {
  // Row and column are never negative: as unsigned numbers the divisions by the tile side are
  // plain shifts and masks.
  const auto r = static_cast<uint64_t>(row);
  const auto c = static_cast<uint64_t>(col);
  const auto tile_col = static_cast<int64_t>(c / kTile);
  const int64_t width = std::min(kTile, cols_ - kTile * tile_col);
  within = static_cast<int64_t>(c % kTile) + width * static_cast<int64_t>(r % kTile);
  return static_cast<size_t>(tile_col + tiles_across_ * static_cast<int64_t>(r / kTile));
}

[[gnu::always_inline]] inline const OccupancyTile* World::TileAt(int64_t machine, int64_t row, int64_t col,
                                                                           int64_t& within) const {
  const TileList* tiles = TilesOf(machine);
  return tiles == nullptr ? nullptr : (*tiles)[SlotAt(row, col, within)].get();
}

[[gnu::always_inline]] inline const TileList* World::TilesOf(int64_t machine) const {
  // Only a tracked machine has tiles.
  if (static_cast<uint64_t>(machine) >= machine_count_) return nullptr;
  return occ_[static_cast<size_t>(machine)].Tiles.get();
}

[[gnu::always_inline]] inline int64_t World::CountIn(const TileList& tiles, int64_t row, int64_t col) const {
  // The read takes the cell's place in the tile from the tile's own width, which the tile was
  // made with, rather than clipping the last column of tiles again as SlotAt does for writes.
  const auto r = static_cast<uint64_t>(row);
  const auto c = static_cast<uint64_t>(col);
  const size_t slot = c / kTile + static_cast<uint64_t>(tiles_across_) * (r / kTile);
  const OccupancyTile* tile = tiles[slot].get();
  if (tile == nullptr) return 0;
  return tile->Counts[c % kTile + static_cast<uint64_t>(tile->Width) * (r % kTile)];
}

[[gnu::always_inline]] inline int64_t World::CountAt(int64_t machine, int64_t row, int64_t col) const {
  const TileList* tiles = TilesOf(machine);
  return tiles == nullptr ? 0 : CountIn(*tiles, row, col);
}

[[gnu::always_inline]] inline std::optional<int64_t> World::Occupants(int64_t machine, spatial::LocationID at) const {
  int64_t row = 0;
  int64_t col = 0;
  if (!RowCol(at, row, col)) return std::nullopt;
  return CountAt(machine, row, col);
}

[[gnu::always_inline]] inline std::optional<int64_t> World::OccupantsSum(std::span<const int64_t> machines,
                                                                         spatial::LocationID at) const {
  int64_t row = 0;
  int64_t col = 0;
  if (!RowCol(at, row, col)) return std::nullopt;
  int64_t sum = 0;
  for (const int64_t machine : machines) sum += CountAt(machine, row, col);  // a few counts: no overflow
  return sum;
}

[[gnu::always_inline]] inline bool World::Admits(spatial::LocationID from, spatial::LocationID to) const {
  int64_t row = 0;
  int64_t col = 0;
  if (grid_ && unblocked_) return GridRowCol(to, row, col);
  return AdmitsBlocked(from, to);
}

[[gnu::always_inline]] inline bool World::MoveWithinTile(int64_t machine, int64_t from_row, int64_t from_col,
                                                         int64_t to_row, int64_t to_col) {
  // Row and column are never negative: as unsigned numbers the divisions are shifts.
  const auto fr = static_cast<uint64_t>(from_row);
  const auto fc = static_cast<uint64_t>(from_col);
  const auto tr = static_cast<uint64_t>(to_row);
  const auto tc = static_cast<uint64_t>(to_col);
  const auto across = static_cast<uint64_t>(tiles_across_);
  const uint64_t slot = fc / kTile + across * (fr / kTile);
  OccupancyTile* tile = (*occ_[static_cast<size_t>(machine)].Tiles)[slot].get();
  // A tile with an entity in it keeps its total: one leaves, one arrives.
  if (tile == nullptr || tile->Total == 0 || slot != tc / kTile + across * (tr / kTile)) return false;
  const auto width = static_cast<uint64_t>(tile->Width);
  --tile->Counts[fc % kTile + width * (fr % kTile)];
  ++tile->Counts[tc % kTile + width * (tr % kTile)];
  return true;
}

[[gnu::always_inline]] inline void World::Move(int64_t machine, spatial::LocationID from, spatial::LocationID to) {
  int64_t from_row = 0;
  int64_t from_col = 0;
  int64_t to_row = 0;
  int64_t to_col = 0;
  if (grid_ && from != to && static_cast<uint64_t>(machine) < machine_count_ &&
      occ_[static_cast<size_t>(machine)].Tracked && RowCol(from, from_row, from_col) && RowCol(to, to_row, to_col) &&
      MoveWithinTile(machine, from_row, from_col, to_row, to_col)) {
    return;
  }
  MoveAcross(machine, from, to);
}

[[gnu::always_inline]] inline bool World::StepOccupant(int64_t machine, spatial::LocationID at, int64_t direction,
                                                       const World& reading, spatial::LocationID& to) {
  // One unsigned comparison rejects the directions below 0 and above 15; the table those
  // above 8.
  if (!grid_ || static_cast<uint64_t>(direction) >= neighbour_slots_.size()) return false;
  const int8_t slot = neighbour_slots_[static_cast<size_t>(direction)];
  int64_t row = 0;
  int64_t col = 0;
  if (slot < 0 || !RowCol(at, row, col)) return false;
  int64_t to_row = row;
  int64_t to_col = col;
  if (!StepRowCol(slot, to_row, to_col)) return false;
  if (!reading.OpenEverywhere() && !reading.Open(at, direction)) return false;
  to = spatial::LocationID::FromGrid(static_cast<int32_t>(to_row), static_cast<int32_t>(to_col));
  const bool tracked = static_cast<uint64_t>(machine) < machine_count_ && occ_[static_cast<size_t>(machine)].Tracked;
  // Any other change of the counts MoveAcross makes, and it skips a step back onto `at`.
  if (to == at || !tracked || !MoveWithinTile(machine, row, col, to_row, to_col)) MoveAcross(machine, at, to);
  return true;
}

[[gnu::always_inline]] inline void World::PrefetchOccupants(int64_t machine, spatial::LocationID at) const {
  // The counts of a grid of one tile are few and stay in cache: nothing to fetch ahead.
  if (rows_ <= kTile && cols_ <= kTile) return;
  int64_t row = 0;
  int64_t col = 0;
  if (!RowCol(at, row, col)) return;
  int64_t within = 0;
  const OccupancyTile* tile = TileAt(machine, row, col, within);
  if (tile == nullptr) return;
  const int32_t* count = tile->Counts.data() + within;
  __builtin_prefetch(count, /*rw=*/1);
  // A step across a row of the tile lands a row's width away, on another cache line; a step
  // along the row stays on this one, mostly.
  const auto in_row = static_cast<int64_t>(static_cast<uint64_t>(row) % kTile);  // row is never negative
  if (in_row > 0) __builtin_prefetch(count - tile->Width, /*rw=*/1);
  if (in_row + 1 < tile->Height) __builtin_prefetch(count + tile->Width, /*rw=*/1);
}

inline bool World::Open(spatial::LocationID at, int64_t direction) const {
  // One unsigned comparison rejects the directions below 0 and above 8.
  if (!grid_ || static_cast<uint64_t>(direction) > 8) return false;
  const int8_t slot = spatial::kSlots[static_cast<size_t>(direction)];
  int64_t row = 0;
  int64_t col = 0;
  if (slot < 0 || !RowCol(at, row, col)) return false;
  // Every neighbour exists and is open: each slot of the neighbourhood is a way.
  if (unblocked_ && toroidal_) return slot < slots_;
  return (topo_->Masks[static_cast<size_t>(row * cols_ + col)] & (1u << slot)) != 0;
}

[[gnu::always_inline]] inline bool World::NeighbourRowCol(spatial::LocationID at, int64_t direction, int64_t& row,
                                                         int64_t& col) const {
  // One unsigned comparison rejects the directions below 0 and above 15; the table those
  // above 8.
  if (static_cast<uint64_t>(direction) >= neighbour_slots_.size()) return false;
  const int8_t slot = neighbour_slots_[static_cast<size_t>(direction)];
  return slot >= 0 && RowCol(at, row, col) && StepRowCol(slot, row, col);
}

[[gnu::always_inline]] inline bool World::StepRowCol(int8_t slot, int64_t& row, int64_t& col) const {
  // The neighbour's row and column straight from the cell's: no cell index to divide.
  const spatial::Offset step = spatial::kOffsets[static_cast<size_t>(slot)];
  row += step.Row;
  col += step.Col;
  if (toroidal_) {
    // Off the grid by one step at most; as unsigned numbers one comparison finds either side,
    // and the neighbours of inner cells, most of them, never wrap.
    if (static_cast<uint64_t>(row) >= static_cast<uint64_t>(rows_)) [[unlikely]]
      row += row < 0 ? rows_ : -rows_;
    if (static_cast<uint64_t>(col) >= static_cast<uint64_t>(cols_)) [[unlikely]]
      col += col < 0 ? cols_ : -cols_;
    return true;
  }
  return row >= 0 && row < rows_ && col >= 0 && col < cols_;
}

[[gnu::always_inline]] inline std::optional<spatial::LocationID> World::Neighbour(spatial::LocationID at, int64_t direction) const {
  spatial::LocationID next{};
  if (!NeighbourInto(at, direction, next)) return std::nullopt;
  return next;
}

[[gnu::always_inline]] inline bool World::NeighbourInto(spatial::LocationID at, int64_t direction,
                                                        spatial::LocationID& next) const {
  int64_t row = 0;
  int64_t col = 0;
  if (!NeighbourRowCol(at, direction, row, col)) return false;
  next = spatial::LocationID::FromGrid(static_cast<int32_t>(row), static_cast<int32_t>(col));
  return true;
}

[[gnu::always_inline]] inline std::optional<int64_t> World::NeighbourOccupants(int64_t machine, spatial::LocationID at,
                                                                               int64_t direction) const {
  // The count read from the neighbour's row and column: no location is made and checked again.
  int64_t row = 0;
  int64_t col = 0;
  if (!NeighbourRowCol(at, direction, row, col)) return std::nullopt;
  return CountAt(machine, row, col);
}

[[gnu::always_inline]] inline std::optional<int64_t> World::NeighbourOccupantsSum(int64_t machine,
                                                                                  spatial::LocationID at,
                                                                                  uint64_t directions,
                                                                                  int count) const {
  constexpr uint64_t kDirectionMask = (uint64_t{1} << kPackedDirectionBits) - 1;
  constexpr uint64_t kPairMask = (uint64_t{1} << (2 * kPackedDirectionBits)) - 1;
  int64_t row = 0;
  int64_t col = 0;
  if (!RowCol(at, row, col)) return std::nullopt;
  const TileList* tiles = TilesOf(machine);
  if (grid_ && tiles != nullptr) {
    // Row and column are never negative: as unsigned numbers the divisions are shifts.
    const auto r = static_cast<uint64_t>(row);
    const auto c = static_cast<uint64_t>(col);
    const OccupancyTile* tile = (*tiles)[c / kTile + static_cast<uint64_t>(tiles_across_) * (r / kTile)].get();
    if (tile != nullptr) {
      const uint64_t in_row = r % kTile;
      const uint64_t in_col = c % kTile;
      const auto width = static_cast<uint64_t>(tile->Width);
      const int32_t* counts = tile->Counts.data() + in_col + width * in_row;
      // Off both edges of the tile along an axis (as unsigned numbers one comparison finds
      // either edge), every neighbour is in the tile along it, unwrapped.
      const bool inner_row = in_row - 1 < static_cast<uint64_t>(tile->Height - 2);
      const bool inner_col = in_col - 1 < static_cast<uint64_t>(tile->Width - 2);
      int64_t sum = 0;
      if (inner_row && inner_col) {  // most cells: one row of the tile's width away at most
        // All eight directions of a Moore neighbourhood in order, the sum most models ask
        // for: the eight cells around this one, at fixed steps without the step tables.
        if (count == 8 && directions == moore_directions_) {
          const int64_t w = tile->Width;
          const int32_t* above = counts - w;
          const int32_t* below = counts + w;
          sum = int64_t{above[-1]} + above[0] + above[1] + counts[-1] + counts[1] + below[-1] + below[0] + below[1];
        } else {
          // Two directions at a time, by the byte that packs them, then the last one alone.
          const size_t narrow = tile->Width == kTile ? 0 : 1;
          const auto& pairs = tile_step_pairs_[narrow];
          int k = 0;
          for (; k + 1 < count; k += 2, directions >>= 2 * kPackedDirectionBits) {
            const StepPair pair = pairs[directions & kPairMask];
            if (pair.First == kNoStep) return std::nullopt;
            sum += int64_t{counts[pair.First]} + counts[pair.Second];
          }
          if (k < count) {
            const int32_t step = tile_steps_[narrow][directions & kDirectionMask];
            if (step == kNoStep) return std::nullopt;
            sum += counts[step];
          }
        }
        return sum;
      }
      if ((inner_row || wraps_rows_in_tile_) && (inner_col || wraps_cols_in_tile_)) {
        // An edge cell of a toroidal grid whose one tile spans the axis it is on the edge of:
        // the step across that edge lands on the far side of the same tile.
        // The steps to the row above and below and to the column left and right, each wrapped
        // where it crosses the tile's edge.
        const int64_t w = tile->Width;
        const int64_t cells = w * tile->Height;
        const std::array<int64_t, 3> row_steps = {in_row == 0 ? cells - w : -w, 0,
                                                  in_row == static_cast<uint64_t>(tile->Height - 1) ? w - cells : w};
        const std::array<int64_t, 3> col_steps = {in_col == 0 ? w - 1 : -1, 0, in_col == width - 1 ? 1 - w : 1};
        for (int k = 0; k < count; ++k, directions >>= kPackedDirectionBits) {
          const int8_t slot = neighbour_slots_[directions & kDirectionMask];
          if (slot < 0) return std::nullopt;
          const spatial::Offset step = spatial::kOffsets[static_cast<size_t>(slot)];
          sum += counts[row_steps[static_cast<size_t>(step.Row + 1)] + col_steps[static_cast<size_t>(step.Col + 1)]];
        }
        return sum;
      }
    }
  }
  int64_t sum = 0;
  for (int k = 0; k < count; ++k, directions >>= kPackedDirectionBits) {
    const int8_t slot = neighbour_slots_[directions & kDirectionMask];
    int64_t r = row;
    int64_t c = col;
    if (slot < 0 || !StepRowCol(slot, r, c)) return std::nullopt;
    if (tiles != nullptr) sum += CountIn(*tiles, r, c);
  }
  return sum;
}

[[gnu::always_inline]] inline bool World::SumsCellOf(int64_t first, int64_t second, spatial::LocationID at,
                                                     uint64_t directions, int count, SumsCell& cell) const {
  // Only a grid of eight slots has Moore directions.
  int64_t row = 0;
  int64_t col = 0;
  if (count != 8 || directions != moore_directions_ || !GridRowCol(at, row, col)) return false;
  const TileList* firsts = TilesOf(first);
  const TileList* seconds = TilesOf(second);
  if (firsts == nullptr || seconds == nullptr) return false;
  const auto r = static_cast<uint64_t>(row);
  const auto c = static_cast<uint64_t>(col);
  const size_t slot = c / kTile + static_cast<uint64_t>(tiles_across_) * (r / kTile);
  cell.A = (*firsts)[slot].get();
  cell.B = (*seconds)[slot].get();
  cell.InRow = r % kTile;
  cell.InCol = c % kTile;
  return cell.A != nullptr && cell.B != nullptr;
}

[[gnu::always_inline]] inline bool World::InnerOccupantsSums(int64_t first, int64_t second, spatial::LocationID at,
                                                             uint64_t directions, int count,
                                                             std::array<int64_t, 2>& sums) const {
  // The eight cells around a cell off its tile's edges, as NeighbourOccupantsSum sums them,
  // from the two machines' tiles of that cell, which share their shape.
  SumsCell cell;
  if (!SumsCellOf(first, second, at, directions, count, cell) ||
      cell.InRow - 1 >= static_cast<uint64_t>(cell.A->Height - 2) ||
      cell.InCol - 1 >= static_cast<uint64_t>(cell.A->Width - 2)) {
    return false;
  }
  const int64_t w = cell.A->Width;
  const auto at_cell = static_cast<size_t>(static_cast<int64_t>(cell.InCol) + w * static_cast<int64_t>(cell.InRow));
  const auto around = [w](const int32_t* counts) {
    const int32_t* above = counts - w;
    const int32_t* below = counts + w;
    return int64_t{above[-1]} + above[0] + above[1] + counts[-1] + counts[1] + below[-1] + below[0] + below[1];
  };
  sums = {around(cell.A->Counts.data() + at_cell), around(cell.B->Counts.data() + at_cell)};
  return true;
}

[[gnu::always_inline]] inline std::optional<std::array<int64_t, 2>> World::NeighbourOccupantsSums(
    int64_t first, int64_t second, spatial::LocationID at, uint64_t directions, int count) const {
  std::array<int64_t, 2> sums{};
  if (InnerOccupantsSums(first, second, at, directions, count, sums)) return sums;
  return NeighbourOccupantsSumsAtEdge(first, second, at, directions, count);
}

[[gnu::always_inline]] inline std::optional<spatial::Number> World::NeighbourRead(int64_t layer, spatial::LocationID at,
                                                                                  int64_t direction) const {
  int64_t row = 0;
  int64_t col = 0;
  int64_t cell = 0;
  if (!RowCol(at, row, col) || !NeighbourCell(row, col, static_cast<uint64_t>(direction), cell)) return std::nullopt;
  return ReadCell(layer, cell);
}

[[gnu::always_inline]] inline bool World::NeighbourCell(int64_t row, int64_t col, uint64_t direction,
                                                        int64_t& cell) const {
  // One unsigned comparison rejects the directions below 0 and above 15; the tables those
  // above 8.
  if (direction >= cell_steps_.size()) return false;
  if (Inner(row, col)) {
    const int64_t step = cell_steps_[direction];
    if (step == kNoCellStep) return false;
    cell = row * cols_ + col + step;
    return true;
  }
  const int8_t slot = neighbour_slots_[direction];
  if (slot < 0 || !StepRowCol(slot, row, col)) return false;
  cell = row * cols_ + col;
  return true;
}

template <class Visit>
[[gnu::always_inline]] inline void World::EachNeighbourCell(int64_t row, int64_t col, Visit&& visit) const {
  for (int slot = 0; slot < slots_; ++slot) {
    int64_t cell = 0;
    if (NeighbourCell(row, col, static_cast<uint64_t>(spatial::kDirections[static_cast<size_t>(slot)]), cell)) {
      visit(cell);
    }
  }
}

template <class Visit>
[[gnu::always_inline]] inline void World::NeighbourReads(int64_t layer, spatial::LocationID at, uint64_t directions,
                                                         int count, Visit&& visit) const {
  constexpr uint64_t kDirectionMask = (uint64_t{1} << kPackedDirectionBits) - 1;
  int64_t row = 0;
  int64_t col = 0;
  if (!RowCol(at, row, col) || layer < 0 || layer >= LayerCount()) {
    for (int k = 0; k < count; ++k) visit(k, std::optional<spatial::Number>{});
    return;
  }
  // The visits of the cells, each read by `read`.
  const auto visitCells = [&](auto&& read) __attribute__((always_inline)) {
    // An inner cell, most cells: each neighbour's cell is a fixed step away, tested once for
    // all the directions.
    if (Inner(row, col)) {
      const int64_t from = row * cols_ + col;
      for (int k = 0; k < count; ++k, directions >>= kPackedDirectionBits) {
        const int64_t step = cell_steps_[directions & kDirectionMask];
        if (step == kNoCellStep) {
          visit(k, std::optional<spatial::Number>{});
          continue;
        }
        visit(k, read(from + step));
      }
      return;
    }
    for (int k = 0; k < count; ++k, directions >>= kPackedDirectionBits) {
      int64_t cell = 0;
      if (!NeighbourCell(row, col, directions & kDirectionMask, cell)) {
        visit(k, std::optional<spatial::Number>{});
        continue;
      }
      visit(k, read(cell));
    }
  };
  const spatial::Cells& cells = layers_[static_cast<size_t>(layer)].Cells;
  // Float storage, the kind of every diffused layer, read without the visit, and in loops of
  // its own: a read that might come from either storage takes its value through memory, and
  // each later read of it waits for the store to complete.
  if (const auto* floats = std::get_if<std::shared_ptr<spatial::FloatCells>>(&cells)) {
    const double* values = (*floats)->Values.data();
    visitCells([values](int64_t cell) __attribute__((always_inline)) {
      return std::optional(spatial::Number{.F = values[cell], .Float = true});
    });
    return;
  }
  visitCells([&cells](int64_t cell) { return std::optional(spatial::Read(cells, cell)); });
}

// The machine's first tracked field in field order (the one that places its entities);
// nullopt when it has none.
std::optional<int64_t> FirstTrackedField(const model::StateMachine& machine);

}  // namespace ot::space
