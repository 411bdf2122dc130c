// Cells handed out by the column readers: a view of a live flat column, or a list of their own.
//
//   Cells<double> xs = arch.RangeFloats(slot, 0, arch.TotalCount);
//   for (double x : xs) ...;
//   xs.IsView();   // true for a flat archetype: no copy was made
#pragma once

#include <span>
#include <utility>
#include <vector>

namespace ot::store {

// A view shares storage with the column it was read from and is valid only until the next row
// is appended to the archetype; an owned list lives as long as the Cells. Move-only, so that
// the view of an owned list never outlives it.
template <class T>
class Cells {
 public:
  static Cells View(std::span<const T> cells) { return Cells(cells); }
  static Cells Owned(std::vector<T> cells) { return Cells(std::move(cells)); }

  Cells(Cells&&) noexcept = default;
  Cells& operator=(Cells&&) noexcept = default;
  Cells(const Cells&) = delete;
  Cells& operator=(const Cells&) = delete;

  std::span<const T> span() const { return view_; }
  size_t size() const { return view_.size(); }
  const T& operator[](size_t i) const { return view_[i]; }
  auto begin() const { return view_.begin(); }
  auto end() const { return view_.end(); }
  bool IsView() const { return is_view_; }

 private:
  explicit Cells(std::span<const T> view) : view_(view), is_view_(true) {}
  // A moved vector keeps its buffer, so the span stays valid across moves of the Cells.
  explicit Cells(std::vector<T> owned) : owned_(std::move(owned)), view_(owned_) {}

  std::vector<T> owned_;
  std::span<const T> view_;
  bool is_view_ = false;
};

}  // namespace ot::store
