// The binary min-heap by turn that holds an event clock's wakes and the delayed messages. Entries
// with equal turns leave in an order fixed by the heap's own discipline (push sifts up past a
// strictly greater parent, pop swaps the root with the last entry and sifts it down towards the
// lesser child, the left one on a tie), which the run's order of steps depends on.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace ot::reference {

// `T` has a member `When`, the turn it is ordered by.
template <class T>
class MinHeap {
 public:
  bool Empty() const { return items_.empty(); }
  const T& Top() const { return items_.front(); }

  void Push(T item) {
    items_.push_back(std::move(item));
    size_t j = items_.size() - 1;
    while (j > 0 && Less(j, (j - 1) / 2)) {
      std::swap(items_[j], items_[(j - 1) / 2]);
      j = (j - 1) / 2;
    }
  }

  // Calls fn on every entry in place; fn must not change an entry's turn.
  template <class Fn>
  void ForEach(Fn&& fn) {
    for (T& item : items_) fn(item);
  }

  T Pop() {
    const size_t n = items_.size() - 1;
    std::swap(items_[0], items_[n]);
    size_t i = 0;
    for (;;) {
      size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && Less(child + 1, child)) ++child;
      if (!Less(child, i)) break;
      std::swap(items_[i], items_[child]);
      i = child;
    }
    T last = std::move(items_.back());
    items_.pop_back();
    return last;
  }

 private:
  bool Less(size_t a, size_t b) const { return items_[a].When < items_[b].When; }
  std::vector<T> items_;
};

}  // namespace ot::reference
