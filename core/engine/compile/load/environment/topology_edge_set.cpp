/*
 * Finds repeated edges with an open-addressing hash table: FirstOrAdd hashes an edge's nodes and
 * attribute values, probes slot by slot and settles a candidate with Same. Slots hold only ids, so
 * each comparison reads the graph's columns again. Hash and Same must agree on what is equal, or a
 * repeat could start on another probe path and be missed.
 */
#include "core/engine/compile/load/environment/topology_edge_set.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

namespace ot::environment {
namespace {

uint64_t Mix(uint64_t h, uint64_t value) {
  h ^= value + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 29);
}

// A float's bits, every NaN as one, so that equal values hash alike.
uint64_t FloatBits(double value) {
  if (std::isnan(value)) return 0x7FF8000000000000ULL;
  return std::bit_cast<uint64_t>(value);
}

}  // namespace

// Twice the edge count, rounded up to a power of two, lets probing wrap with a mask and leaves an
// empty slot to stop at: 100 edges get 256 slots.
EdgeSet::EdgeSet(const spatial::Graph& graph, size_t edges)
    : graph_(&graph), slots_(std::bit_ceil(std::max<size_t>(16, 2 * std::min(edges, kMostEdges))), 0) {
  // The callers refuse a file of more than the edge limit (2^22) before they read its rows.
  assert(edges <= kMostEdges);
}

uint64_t EdgeSet::Hash(size_t edge) const {
  auto a = static_cast<uint32_t>(graph_->From[edge]);
  auto b = static_cast<uint32_t>(graph_->To[edge]);
  // Ordering the ends makes 1-2 and 2-1 hash alike, since Same accepts both.
  if (!graph_->Directed && b < a) std::swap(a, b);
  uint64_t h = Mix(0, (uint64_t{a} << 32) | b);
  for (const spatial::EdgeAttr& attr : graph_->Attrs) {
    h = Mix(h, attr.Float ? FloatBits(attr.Floats[edge]) : static_cast<uint64_t>(attr.Ints[edge]));
  }
  return h;
}

bool EdgeSet::Same(size_t x, size_t y) const {
  const spatial::Graph& g = *graph_;
  const bool straight = g.From[x] == g.From[y] && g.To[x] == g.To[y];
  const bool crossed = !g.Directed && g.From[x] == g.To[y] && g.To[x] == g.From[y];
  if (!straight && !crossed) return false;
  for (const spatial::EdgeAttr& attr : g.Attrs) {
    if (attr.Float ? FloatBits(attr.Floats[x]) != FloatBits(attr.Floats[y]) : attr.Ints[x] != attr.Ints[y]) {
      return false;
    }
  }
  return true;
}

int64_t EdgeSet::FirstOrAdd(size_t edge) {
  constexpr uint32_t kIdBits = 0xFFFFFF;
  const size_t mask = slots_.size() - 1;
  const uint64_t hash = Hash(edge);
  // The start slot comes from the hash's low bits and the tag from its top byte, so a differing
  // tag skips the costlier Same.
  const auto tag = static_cast<uint32_t>(hash >> 56) << 24;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t slot = slots_[at];
    if (slot == 0) {
      // Storing id + 1 keeps edge 0 from looking like an empty slot.
      slots_[at] = tag | static_cast<uint32_t>(edge + 1);
      return -1;
    }
    const size_t other = (slot & kIdBits) - 1;
    if ((slot & ~kIdBits) == tag && Same(other, edge)) return static_cast<int64_t>(other);
  }
}

}  // namespace ot::environment
