// Topology: the wall structure of a grid (a movement mask per cell) and its component labels.
//
//   auto topo = std::make_shared<Topology>(shape);
//   topo->Masks = ...;                         // filled by whoever builds the structure
//   topo->Label(walls, [](std::span<const uint16_t> masks, std::vector<int32_t>& components,
//                         std::vector<int32_t>& queue) { ... });
//   topo->Components();                        // labels for `walls`
//
// Mask of a cell: bit 8 set when the cell is open; bit j (0..7) set when a move toward
// neighbour slot j is allowed.
//
// Thread safety: Shape and Masks are written only while the topology is private to one task
// (a shared topology's masks are never patched). The labels are guarded by the topology's own
// labels mutex: Label may be called from any number of threads. Components() reads without
// the lock; it is valid once Label(walls) has returned and until Label is called with another
// wall version, which only the task that owns (and patches) a topology does. The labels mutex
// is never held together with any other guard: `fill` must take none.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/engine/model/spatial/shape.h"

namespace ot::spatial {

class Topology {
 public:
  explicit Topology(spatial::Shape shape) : Shape(shape) {}
  Topology(const Topology&) = delete;
  Topology& operator=(const Topology&) = delete;

  spatial::Shape Shape{};
  std::vector<uint16_t> Masks{};  // one per cell

  // Brings the labels up to date for wall version `walls`: when they were last computed for
  // that version nothing happens; otherwise fill(Masks, components, queue) runs under the
  // labels mutex (it labels every cell, 0 for blocked ones, and may use queue as scratch) and
  // the labels are then recorded as computed for `walls`.
  template <class Fill>
  void Label(uint64_t walls, Fill&& fill) const {
    std::lock_guard<std::mutex> lock(labels_mu_);
    if (labelled_ && walls_ == walls) return;
    fill(std::span<const uint16_t>(Masks), components_, queue_);
    labelled_ = true;
    walls_ = walls;
  }

  // The component label of every cell as of the last Label; empty before the first.
  std::span<const int32_t> Components() const { return components_; }

 private:
  mutable std::mutex labels_mu_;
  mutable bool labelled_ = false;  // components_ is valid for walls_
  mutable uint64_t walls_ = 0;     // the wall version components_ was computed for
  mutable std::vector<int32_t> components_{};
  mutable std::vector<int32_t> queue_{};  // breadth-first scratch, one entry per cell
};

}  // namespace ot::spatial
