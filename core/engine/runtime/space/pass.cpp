#include "core/engine/runtime/space/pass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <memory>
#include <variant>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/engine/model/spatial/direction.h"
#include "core/engine/spatial/lanes.h"
#include "core/engine/spatial/neighbour_cell.h"
#include "core/engine/spatial/storage.h"
#include "core/engine/spatial/walls.h"

namespace ot::space {
namespace {

using spatial::Number;

double AsFloat(Number v) { return v.Float ? v.F : static_cast<double>(v.I); }

// Sorts the m (at most 9) entries of a small array by `less`: an insertion sort, which the
// compiler sees through without bounds warnings.
template <class T, class Less>
void SortSmall(T* a, int m, Less less) {
  for (int x = 1; x < m; ++x) {
    for (int y = x; y > 0 && less(a[y], a[y - 1]); --y) std::swap(a[y], a[y - 1]);
  }
}

// Cells begin .. end - 1 of one inner row of a grid without walls: each receives the shares of
// its givers before it (steps[0 .. kSlots/2 - 1], in cell order), gives its own and receives
// from the givers after it; the sum is then scaled by `keep`. Nothing stays, since every slot
// of an inner cell is open. A cell that holds zero gives nothing: its share is -0.0, which
// leaves every sum as it is, so the loop has no branch.
template <int kSlots>
[[gnu::always_inline]] inline void DiffuseOpenCells(const double* __restrict held, const double* __restrict shares,
                                                    double* __restrict live, int64_t begin, int64_t end,
                                                    const int64_t* __restrict steps, double rate, double keep) {
  int64_t step[kSlots];
  std::copy_n(steps, kSlots, step);
  for (int64_t i = begin; i < end; ++i) {
    const double own = held[i];
    double acc = own;
    for (int g = 0; g < kSlots / 2; ++g) acc += shares[i + step[g]];
    const double gave = std::fma(-rate, own, acc);
    acc = own != 0 ? gave : acc;
    for (int g = kSlots / 2; g < kSlots; ++g) acc += shares[i + step[g]];
    live[i] = acc * keep;
  }
}

// Each cell's share of what it gives, (value x rate) over the slots (times the exact inverse
// when the slots are a power of two, the same result), or -0.0 for a cell that holds zero.
template <bool kInverse>
[[gnu::always_inline]] inline void ShareCells(const double* __restrict held, double* __restrict shares, int64_t begin,
                                              int64_t end, double rate, double slots) {
  const double inverse = 1 / slots;
  for (int64_t i = begin; i < end; ++i) {
    const double given = held[i] * rate;
    shares[i] = held[i] != 0 ? (kInverse ? given * inverse : given / slots) : -0.0;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same loops built for processors with AVX2 and fused multiply-add: four cells at a time,
// each lane taking the very operations of one cell in the same order (the fused
// multiply-add rounds once, as std::fma does), so the doubles are the same; the cells left
// over go one at a time.
template <int kSlots>
[[gnu::target("avx2,fma")]] void DiffuseOpenRowWide(const double* held, const double* shares, double* live,
                                                    int64_t row_start, int32_t cols, const int64_t* steps, double rate,
                                                    double keep) {
  const int64_t end = row_start + cols - 1;
  const __m256d taken = _mm256_set1_pd(-rate);
  const __m256d scale = _mm256_set1_pd(keep);
  const __m256d zero = _mm256_setzero_pd();
  // The givers' shares as local pointers, which no store to `live` can change: read through
  // `steps` they would be loaded again for every four cells.
  const double* given[kSlots];
  for (int g = 0; g < kSlots; ++g) given[g] = shares + steps[g];
  int64_t i = row_start + 1;
  // Two blocks of four cells a turn of the loop: its count and test are a fifth of its work.
#pragma GCC unroll 2
  for (; i + 4 <= end; i += 4) {
    const __m256d own = _mm256_loadu_pd(held + i);
    __m256d acc = own;
    for (int g = 0; g < kSlots / 2; ++g) acc = _mm256_add_pd(acc, _mm256_loadu_pd(given[g] + i));
    // `own != 0` is true for NaN too: the unordered not-equal compare.
    acc = _mm256_blendv_pd(acc, _mm256_fmadd_pd(taken, own, acc), _mm256_cmp_pd(own, zero, _CMP_NEQ_UQ));
    for (int g = kSlots / 2; g < kSlots; ++g) acc = _mm256_add_pd(acc, _mm256_loadu_pd(given[g] + i));
    _mm256_storeu_pd(live + i, _mm256_mul_pd(acc, scale));
  }
  DiffuseOpenCells<kSlots>(held, shares, live, i, end, steps, rate, keep);
}

template <bool kInverse>
[[gnu::target("avx2,fma")]] void ShareCellsWide(const double* held, double* shares, int64_t n, double rate,
                                                double slots) {
  const __m256d by = _mm256_set1_pd(rate);
  const __m256d over = _mm256_set1_pd(kInverse ? 1 / slots : slots);
  const __m256d none = _mm256_set1_pd(-0.0);
  const __m256d zero = _mm256_setzero_pd();
  int64_t i = 0;
  // Two blocks of four cells a turn of the loop: its count and test are a third of its work.
#pragma GCC unroll 2
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(held + i);
    const __m256d given = _mm256_mul_pd(v, by);
    const __m256d share = kInverse ? _mm256_mul_pd(given, over) : _mm256_div_pd(given, over);
    _mm256_storeu_pd(shares + i, _mm256_blendv_pd(none, share, _mm256_cmp_pd(v, zero, _CMP_NEQ_UQ)));
  }
  ShareCells<kInverse>(held, shares, i, n, rate, slots);
}

#endif

template <int kSlots>
void DiffuseOpenRow(const double* held, const double* shares, double* live, int64_t row_start, int32_t cols,
                    const int64_t* steps, double rate, double keep) {
#if defined(__x86_64__) || defined(__i386__)
  if (spatialalgo::WideLanes()) {
    DiffuseOpenRowWide<kSlots>(held, shares, live, row_start, cols, steps, rate, keep);
    return;
  }
#endif
  // Otherwise std::fma is built as the compiler's flags make it.
  DiffuseOpenCells<kSlots>(held, shares, live, row_start + 1, row_start + cols - 1, steps, rate, keep);
}

void Shares(const double* held, double* shares, int64_t n, double rate, int slots) {
  const auto k = static_cast<double>(slots);
  const bool inverse = std::has_single_bit(static_cast<unsigned>(slots));
#if defined(__x86_64__) || defined(__i386__)
  if (spatialalgo::WideLanes()) {
    if (inverse) {
      ShareCellsWide<true>(held, shares, n, rate, k);
    } else {
      ShareCellsWide<false>(held, shares, n, rate, k);
    }
    return;
  }
#endif
  if (inverse) {
    ShareCells<true>(held, shares, 0, n, rate, k);
  } else {
    ShareCells<false>(held, shares, 0, n, rate, k);
  }
}

}  // namespace

Pass::Pass(World& world, bool neighbours) : world_(&world) {
  if (neighbours && !world.Grid()) adj_ = world.Graph()->Out.get();
}

void Pass::Hold(int64_t layer) {
  held_ = layer;
  const spatial::Layer& l = world_->Layer(layer);
  held_float_ = l.Float;
  const int64_t n = world_->CellCount();
  if (l.Float) {
    if (const auto* f = std::get_if<std::shared_ptr<spatial::FloatCells>>(&l.Cells)) {
      floats_.assign((*f)->Values.begin(), (*f)->Values.end());
      return;
    }
    floats_.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) floats_[static_cast<size_t>(i)] = AsFloat(spatial::Read(l.Cells, i));
    return;
  }
  if (const auto* w = std::get_if<std::shared_ptr<spatial::Int64Cells>>(&l.Cells)) {
    ints_.assign((*w)->Values.begin(), (*w)->Values.end());
    return;
  }
  if (const auto* c = std::get_if<std::shared_ptr<spatial::ConstCells>>(&l.Cells)) {
    ints_.assign(static_cast<size_t>(n), (*c)->Value.I);
    return;
  }
  ints_.resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) ints_[static_cast<size_t>(i)] = spatial::Read(l.Cells, i).I;
}

void Pass::Begin(int64_t layer, bool hold, bool keep_painted) {
  held_ = -1;
  kept_.clear();
  keeping_ = false;
  if (hold) Hold(layer);
  const spatial::Environment& env = world_->Env();
  if (keep_painted && env.MapIndex != nullptr) {
    kept_.assign(env.Legend.size(), false);
    for (size_t e = 0; e < env.Legend.size(); ++e) {
      const std::vector<spatial::LayerIdx>& painted = env.Legend[e].Layers;
      kept_[e] = std::find(painted.begin(), painted.end(), layer) != painted.end();
    }
    keeping_ = true;
  }
}

void Pass::End(int64_t layer) {
  held_ = -1;
  kept_.clear();
  keeping_ = false;
  World& w = *world_;
  if (w.IsBlocking(layer)) {
    if (w.owned_ == nullptr) {
      w.OwnTopology();
    } else {
      w.tables_ = nullptr;
      const int64_t n = w.CellCount();
      for (int64_t cell = 0; cell < n; ++cell) spatialalgo::Patch(*w.owned_, *w.env_, w.layers_, cell);
    }
    ++w.walls_;
  }
  if (w.snapshot_ != nullptr) {
    w.snapshot_->layers_[static_cast<size_t>(layer)] = w.layers_[static_cast<size_t>(layer)];
    w.frozen_[static_cast<size_t>(layer)] = 0;
    if (w.IsBlocking(layer)) {
      w.snapshot_->topo_ = w.topo_;
      w.snapshot_->walls_ = w.walls_;
    }
  }
}

Number Pass::HeldValue(int64_t cell) const {
  if (held_float_) return Number{.F = floats_[static_cast<size_t>(cell)], .Float = true};
  return Number{.I = ints_[static_cast<size_t>(cell)]};
}

template <class Visit>
void Pass::EachHeldNeighbour(int64_t cell, Visit&& visit) const {
  if (!world_->Grid()) {
    if (adj_ == nullptr) return;
    for (const int32_t n : adj_->Of(cell)) visit(n);
    return;
  }
  const spatial::Shape shape = world_->Env().Shape();
  const int slots = spatial::Directions(shape.Neighbourhood);
  const auto row = static_cast<int32_t>(cell / shape.Cols);
  const auto col = static_cast<int32_t>(cell % shape.Cols);
  for (int j = 0; j < slots; ++j) {
    const int32_t n = spatialalgo::NeighbourCell(shape, row, col, j);
    if (n >= 0) visit(n);
  }
}

HeldSum Pass::HeldNeighbours(int64_t cell) const {
  HeldSum out;
  out.Sum.Float = held_float_;
  EachHeldNeighbour(cell, [&](int64_t n) {
    if (held_float_) {
      const double v = floats_[static_cast<size_t>(n)];
      if (v != 0) ++out.Count;
      out.Sum.F += v;
      return;
    }
    const int64_t v = ints_[static_cast<size_t>(n)];
    if (v != 0) ++out.Count;
    if (!out.Inexact && __builtin_add_overflow(out.Sum.I, v, &out.Sum.I)) out.Inexact = true;
  });
  return out;
}

bool Pass::Kept(int64_t cell) const {
  if (!keeping_) return false;
  const size_t entry = world_->Env().MapIndex->Values[static_cast<size_t>(cell)];
  return entry < kept_.size() && kept_[entry];
}

bool Pass::Write(int64_t layer, int64_t cell, model::UpdateOp op, const model::PayloadValue& value) {
  return spatialalgo::Write(world_->layers_[static_cast<size_t>(layer)].Cells, cell, op, value);
}

size_t Pass::WriteRun(int64_t layer, int64_t first, std::span<const uint64_t> words, bool as_float,
                      std::span<const uint8_t> write, model::UpdateOp op, std::span<uint8_t> written) {
  return spatialalgo::WriteRun(world_->layers_[static_cast<size_t>(layer)].Cells, first, words, as_float, write, op,
                               written);
}

bool Pass::WriteNarrowRun(int64_t layer, int64_t first, std::span<int32_t> values, model::UpdateOp op) {
  return spatialalgo::WriteNarrowRun(world_->layers_[static_cast<size_t>(layer)].Cells, first, values, op);
}

void Pass::Decay(int64_t layer, double rate) {
  auto* f = std::get_if<std::shared_ptr<spatial::FloatCells>>(&world_->layers_[static_cast<size_t>(layer)].Cells);
  if (f == nullptr || !world_->Layer(layer).Float) return;
  const double keep = 1 - rate;
  for (double& v : (*f)->Values) v *= keep;
}

// Each cell gives (rate x value) / slots to the cell each of its slots leads to, or keeps the
// share where the slot leaves a bounded grid or is closed. Written as a gather: every cell
// sums what reaches it in one visit. The sums are the ones a cell-by-cell giving in cell order
// makes, operation for operation: a cell first receives the shares of the cells before it,
// then gives its own (one fused multiply-add) and keeps what stays, then receives the shares
// of the cells after it; each giver in cell order, its shares in slot order.
void Pass::DiffuseGrid(double* live, bool respect_walls, double rate, double keep) {
  const spatial::Shape shape = world_->Env().Shape();
  const int slots = spatial::Directions(shape.Neighbourhood);
  const double* held = floats_.data();
  const int64_t n = world_->CellCount();
  if (share_cells_ < n) {
    shares_ = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(n));
    share_cells_ = n;
  }
  double* shares = shares_.get();
  // A cell holding zero gives nothing; its share is -0.0, which adds nothing to any sum.
  Shares(held, shares, n, rate, slots);
  // Without respect for walls every way counts as open.
  const uint16_t* masks = respect_walls ? world_->Walls()->Masks.data() : nullptr;
  const auto mask_of = [&](int64_t i) { return masks != nullptr ? masks[i] : uint16_t{0xFFFF}; };
  const auto gives = [&](int64_t i) { return held[i] != 0 && (mask_of(i) & spatialalgo::kOpen) != 0; };
  const int32_t rows = shape.Rows;
  const int32_t cols = shape.Cols;

  // The cell's own turn: it gives, and keeps the shares whose slot is closed, leaves the grid
  // or (on a grid one cell wide) leads back to itself.
  const auto own = [&](int64_t i, int32_t r, int32_t c, double acc) {
    if (!gives(i)) return acc;
    acc = std::fma(-rate, held[i], acc);
    const uint16_t mask = mask_of(i);
    for (int j = 0; j < slots; ++j) {
      const int32_t to = spatialalgo::NeighbourCell(shape, r, c, j);
      if (to < 0 || (mask & (1u << j)) == 0 || to == i) acc += shares[i];
    }
    return acc;
  };
  // What giver g sends to cell i: its share once for every open slot that leads there.
  const auto from = [&](int64_t g, int64_t i, double acc) {
    if (!gives(g)) return acc;
    const uint16_t mask = mask_of(g);
    const auto gr = static_cast<int32_t>(g / cols);
    const auto gc = static_cast<int32_t>(g % cols);
    for (int j = 0; j < slots; ++j) {
      if ((mask & (1u << j)) != 0 && spatialalgo::NeighbourCell(shape, gr, gc, j) == i) acc += shares[g];
    }
    return acc;
  };
  // A cell on the grid's edge: its givers (itself and its neighbours) in cell order.
  const auto edge = [&](int64_t i, int32_t r, int32_t c) {
    int64_t givers[9];
    int m = 0;
    givers[m++] = i;
    for (int j = 0; j < slots; ++j) {
      const int32_t to = spatialalgo::NeighbourCell(shape, r, c, j);
      if (to >= 0) givers[m++] = to;
    }
    SortSmall(givers, m, [](int64_t a, int64_t b) { return a < b; });
    m = static_cast<int>(std::unique(givers, givers + m) - givers);
    double acc = held[i];
    for (int g = 0; g < m; ++g) acc = givers[g] == i ? own(i, r, c, acc) : from(givers[g], i, acc);
    return acc;
  };

  // The same on a wrapping grid without walls of at least three cells each way: every
  // neighbour is another cell, reached through one slot, and nothing stays in the cell.
  const bool simple_edges = masks == nullptr && world_->toroidal_ && rows >= 3 && cols >= 3;
  const auto wrapped_edge = [&](int64_t i, int32_t r, int32_t c) {
    int64_t givers[9];
    int m = 0;
    givers[m++] = i;
    for (int j = 0; j < slots; ++j) givers[m++] = spatialalgo::NeighbourCell(shape, r, c, j);
    SortSmall(givers, m, [](int64_t a, int64_t b) { return a < b; });
    double acc = held[i];
    for (int g = 0; g < m; ++g) {
      if (givers[g] != i) {
        acc += shares[givers[g]];  // -0.0 from a giver that holds zero
      } else if (held[i] != 0) {
        acc = std::fma(-rate, held[i], acc);
      }
    }
    return acc;
  };
  const auto edge_cell = [&](int64_t i, int32_t r, int32_t c) {
    return simple_edges ? wrapped_edge(i, r, c) : edge(i, r, c);
  };

  // An inner cell's givers are its neighbours, each through the one slot that points back:
  // (offset, that slot) in cell order, those before the cell and those after it.
  struct Giver {
    int64_t Step;
    int Slot;
  };
  Giver givers[8];
  for (int j = 0; j < slots; ++j) {
    const spatial::Offset o = spatial::kOffsets[static_cast<size_t>(j)];
    int back = 0;
    while (spatial::kOffsets[static_cast<size_t>(back)] != spatial::Offset{static_cast<int8_t>(-o.Row), static_cast<int8_t>(-o.Col)}) ++back;
    givers[j] = Giver{.Step = int64_t{o.Row} * cols + o.Col, .Slot = back};
  }
  SortSmall(givers, slots, [](const Giver& a, const Giver& b) { return a.Step < b.Step; });
  const int before = slots / 2;  // half the offsets lead to lower cells
  const auto receive = [&](int64_t i, const Giver& g, double acc) {
    const int64_t at = i + g.Step;
    if (held[at] == 0) return acc;
    const uint16_t mask = mask_of(at);
    if ((mask & spatialalgo::kOpen) == 0 || (mask & (1u << g.Slot)) == 0) return acc;
    return acc + shares[at];
  };

  int64_t steps[8];
  for (int g = 0; g < slots; ++g) steps[g] = givers[g].Step;
  for (int32_t r = 0; r < rows; ++r) {
    const bool inner_row = r > 0 && r < rows - 1;
    if (inner_row && masks == nullptr && cols > 2) {
      const int64_t row_start = int64_t{r} * cols;
      live[row_start] = edge_cell(row_start, r, 0) * keep;
      if (slots == 8) {
        DiffuseOpenRow<8>(held, shares, live, row_start, cols, steps, rate, keep);
      } else {
        DiffuseOpenRow<4>(held, shares, live, row_start, cols, steps, rate, keep);
      }
      live[row_start + cols - 1] = edge_cell(row_start + cols - 1, r, cols - 1) * keep;
      continue;
    }
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t i = int64_t{r} * cols + c;
      if (!inner_row || c == 0 || c == cols - 1) {
        live[i] = edge_cell(i, r, c) * keep;
        continue;
      }
      double acc = held[i];
      for (int g = 0; g < before; ++g) acc = receive(i, givers[g], acc);
      if (gives(i)) {
        acc = std::fma(-rate, held[i], acc);
        const uint16_t mask = mask_of(i);
        for (int j = 0; j < slots; ++j) {
          if ((mask & (1u << j)) == 0) acc += shares[i];
        }
      }
      for (int g = before; g < slots; ++g) acc = receive(i, givers[g], acc);
      live[i] = acc * keep;
    }
  }
}

void Pass::Diffuse(int64_t layer, bool respect_walls, double rate, double keep) {
  auto* f = std::get_if<std::shared_ptr<spatial::FloatCells>>(&world_->layers_[static_cast<size_t>(layer)].Cells);
  if (f == nullptr || !world_->Layer(layer).Float) return;
  if (world_->Grid()) {
    // The grid's gather writes every cell: the live values become the held copy and the old
    // held buffer takes the new values, so nothing is copied.
    held_ = layer;
    held_float_ = true;
    floats_.resize((*f)->Values.size());
    floats_.swap((*f)->Values);
    DiffuseGrid((*f)->Values.data(), respect_walls, rate, keep);
    return;
  }
  Hold(layer);
  double* live = (*f)->Values.data();
  const double* held = floats_.data();
  const int64_t n = world_->CellCount();
  const spatial::Adjacency& out = *world_->Graph()->Out;
  for (int64_t i = 0; i < n; ++i) {
    const double v = held[i];
    const std::span<const int32_t> targets = out.Of(i);
    if (v == 0 || targets.empty()) continue;
    const double share = (v * rate) / static_cast<double>(targets.size());
    live[i] = std::fma(-rate, v, live[i]);
    for (const int32_t t : targets) live[t] += share;
  }
  if (keep != 1) {
    for (double& v : (*f)->Values) v *= keep;
  }
}

}  // namespace ot::space
