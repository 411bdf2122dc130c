// The binary min-heap discipline shared by the time wheel and the wake heap.
//
// Entries compare by their `When` member alone, and equal times are ordered by nothing but the
// exact sift steps below. A heap array saved in its current order is a valid heap, which
// Heapify leaves unchanged, so a restored queue pops entries with equal times in the same
// order as the queue before saving would have.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace ot::queue::heap {

template <class T>
bool Less(const std::vector<T>& items, size_t i, size_t j) {
  return items[i].When < items[j].When;
}

// Moves items[i] down while a child is less, within the first n entries.
template <class T>
void SiftDown(std::vector<T>& items, size_t i, size_t n) {
  for (;;) {
    const size_t left = 2 * i + 1;
    if (left >= n) return;
    size_t child = left;
    if (const size_t right = left + 1; right < n && Less(items, right, left)) child = right;
    if (!Less(items, child, i)) return;
    std::swap(items[i], items[child]);
    i = child;
  }
}

// Appends and sifts up while the new entry is less than its parent.
template <class T>
void Push(std::vector<T>& items, T item) {
  items.push_back(std::move(item));
  for (size_t j = items.size() - 1; j > 0;) {
    const size_t parent = (j - 1) / 2;
    if (!Less(items, j, parent)) break;
    std::swap(items[j], items[parent]);
    j = parent;
  }
}

// Removes and returns the root: swaps it with the last entry, sifts the new root down over the
// others, then takes the last entry. The heap must not be empty.
template <class T>
T Pop(std::vector<T>& items) {
  const size_t last = items.size() - 1;
  std::swap(items[0], items[last]);
  SiftDown(items, 0, last);
  T root = std::move(items.back());
  items.pop_back();
  return root;
}

// Restores the heap property over an arbitrary array, sifting down from n/2 - 1 to 0.
template <class T>
void Heapify(std::vector<T>& items) {
  for (size_t i = items.size() / 2; i-- > 0;) SiftDown(items, i, items.size());
}

}  // namespace ot::queue::heap
