// The elements of an Index, numbered in the order they were appended.
//
//   ElementList list;
//   list.push_back(std::move(element));   // number list.size() - 1
//   for (const Element& e : list) ...;    // in number order
//
// Elements lie in chunks of a fixed size, so appending never moves the elements already
// there, and a document of n elements allocates n/kChunk blocks well below the allocator's
// threshold for mapping memory of their own. One growing array instead copies every element at
// each doubling, and its blocks past that threshold are mapped for themselves, handed back to
// the system when freed and faulted in again by the next. Plain values: a copy is a deep copy;
// safe for concurrent reads.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "core/engine/model/provenance/element.h"

namespace ot::provenance {

class ElementList {
 public:
  // 512 elements of 120 bytes: a 60 KB block.
  static constexpr size_t kChunk = 512;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    using pointer = const Element*;
    using reference = const Element&;

    const_iterator() = default;
    const_iterator(const ElementList* list, size_t at) : list_(list), at_(at) {}
    reference operator*() const { return (*list_)[at_]; }
    pointer operator->() const { return &(*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const ElementList* list_ = nullptr;
    size_t at_ = 0;
  };

  void push_back(Element&& element) {
    // A copied list's last chunk holds no spare room; it still takes elements up to kChunk.
    if (chunks_.empty() || chunks_.back().size() == kChunk) StartChunk();
    chunks_.back().push_back(std::move(element));
    ++size_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Element number `number`, which must be below size().
  const Element& operator[](size_t number) const { return chunks_[number / kChunk][number % kChunk]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // The number of `element` when it is one of this list's, else size().
  size_t NumberOf(const Element& element) const;

 private:
  void StartChunk();

  // Each chunk is reserved to kChunk when it is started; only the last one has room.
  std::vector<std::vector<Element>> chunks_;
  size_t size_ = 0;
};

}  // namespace ot::provenance
