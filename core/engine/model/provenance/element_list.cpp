/*
 * Starts the chunks that push_back fills, and recovers an element's number from its address alone.
 */
#include "core/engine/model/provenance/element_list.h"

#include <functional>

namespace ot::provenance {

void ElementList::StartChunk() {
  chunks_.emplace_back();
  chunks_.back().reserve(kChunk);
}

size_t ElementList::NumberOf(const Element& element) const {
  // std::less orders pointers into different chunks too.
  const std::less<const Element*> before;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const std::vector<Element>& chunk = chunks_[c];
    if (!before(&element, chunk.data()) && before(&element, chunk.data() + chunk.size())) {
      // All chunks before c are full, so the fourth element of chunk 1 has number 512 + 3 = 515.
      return c * kChunk + static_cast<size_t>(&element - chunk.data());
    }
  }
  return size_;
}

}  // namespace ot::provenance
