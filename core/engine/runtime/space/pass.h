// Pass: one pass of an environment rule (or a layer initialiser) over one layer, able to hold a
// copy of that layer's values from before the pass, so that a rule reading its own layer (the
// cell itself or its neighbours) sees the old values whatever order the cells are written in.
//
//   Pass pass = world.NewPass(/*neighbours=*/true);
//   pass.Begin(food, /*hold=*/true, /*keep_painted=*/false);
//   pass.HeldValue(cell);                        // the value before the pass
//   pass.Write(food, cell, model::UpdateOp::kSet, value);
//   pass.End(food);
//   pass.Diffuse(food, /*respect_walls=*/false, 0.4);   // holds by itself; End follows
//
// One pass and its held lists are reused by every rule and every turn. Diffusion and decay work
// directly on float storage; on a grid neighbours are computed from the shape (the same cells,
// in the same slot order, as the environment's neighbour lists), on a topology they are the
// targets of each node's leaving edges.
//
// Thread safety: a pass runs on the one task that owns its layers (the rules partition, or the
// task that builds the run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/engine/model/spatial/adjacency.h"
#include "core/engine/model/spatial/number.h"
#include "core/engine/model/value.h"
#include "core/engine/runtime/space/world.h"

namespace ot::space {

// The non-zero neighbours of a cell and their sum over a held copy.
struct HeldSum {
  int64_t Count = 0;
  spatial::Number Sum{};
  bool Inexact = false;  // an integer sum overflowed 64 bits
};

class Pass {
 public:
  Pass(World& world, bool neighbours);

  World& Grid() { return *world_; }
  // Starts a pass over `layer`: with `hold` its current values are held; with `keep_painted`
  // (and a grid drawn from a map) cells painted by a legend entry that sets the layer are kept.
  void Begin(int64_t layer, bool hold, bool keep_painted);
  // Ends the pass: a blocking layer's wall structure is rebuilt and the snapshot follows.
  void End(int64_t layer);
  bool Holds(int64_t layer) const { return layer != -1 && layer == held_; }
  spatial::Number HeldValue(int64_t cell) const;
  HeldSum HeldNeighbours(int64_t cell) const;
  bool Kept(int64_t cell) const;
  // Whether Kept may hold for some cell of this pass (painted cells are kept).
  bool Keeping() const { return keeping_; }
  // Writes one cell of the layer's live storage; false when the storage refuses the value.
  bool Write(int64_t layer, int64_t cell, model::UpdateOp op, const model::PayloadValue& value);
  // The same for the cells first .. first + words.size() - 1 whose write flag is set, each
  // value a word (spatialalgo::WriteRun), with one look at the storage kind; written says
  // which were written. Returns the number of cells refused.
  size_t WriteRun(int64_t layer, int64_t first, std::span<const uint64_t> words, bool as_float,
                  std::span<const uint8_t> write, model::UpdateOp op, std::span<uint8_t> written);
  // The same for a run of int operands into storage of at most 16 bits, all or nothing
  // (spatialalgo::WriteNarrowRun): false, nothing written, when some result would not fit.
  bool WriteNarrowRun(int64_t layer, int64_t first, std::span<int32_t> values, model::UpdateOp op);
  // Each cell gives rate x its held value away in equal shares to its neighbours; shares that
  // would leave a bounded grid or (with `respect_walls`) cross a closed way stay in the cell.
  // Then every cell becomes value x keep: a decay by 1 - keep that follows at once, taken in
  // the same pass over the cells (keep 1: none). Float layers only.
  void Diffuse(int64_t layer, bool respect_walls, double rate, double keep = 1);
  // Every cell of a float layer becomes value x (1 - rate); other layers are unchanged.
  void Decay(int64_t layer, double rate);

 private:
  void Hold(int64_t layer);
  // Diffusion of the held layer into `live` on a grid.
  void DiffuseGrid(double* live, bool respect_walls, double rate, double keep);
  template <class Visit>
  void EachHeldNeighbour(int64_t cell, Visit&& visit) const;

  World* world_;
  const spatial::Adjacency* adj_ = nullptr;  // topology: leaving edges
  int64_t held_ = -1;
  bool held_float_ = false;
  std::vector<bool> kept_{};
  bool keeping_ = false;
  std::vector<double> floats_{};
  std::vector<int64_t> ints_{};
  // Diffusion: what each held cell gives through one slot. Every share is written before it
  // is read, so the buffer is made without zeroing its cells.
  std::unique_ptr<double[]> shares_{};
  int64_t share_cells_ = 0;
};

}  // namespace ot::space
