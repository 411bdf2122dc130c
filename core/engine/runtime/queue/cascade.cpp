#include "core/engine/runtime/queue/cascade.h"

#include <utility>

namespace ot::queue {

void Cascade::Init(int64_t capacity) {
  buf_.assign(static_cast<size_t>(capacity), Envelope{});
  cap_ = capacity;
  head_ = tail_ = len_ = 0;
}

void Cascade::grow() {
  const int64_t capacity = Capacity();
  std::vector<Envelope> grown(static_cast<size_t>(capacity == 0 ? 16 : capacity * 2));
  for (int64_t i = 0; i < len_; ++i) {
    grown[static_cast<size_t>(i)] = std::move(buf_[static_cast<size_t>((head_ + i) % capacity)]);
  }
  buf_ = std::move(grown);
  cap_ = static_cast<int64_t>(buf_.size());
  head_ = 0;
  tail_ = len_;
}

}  // namespace ot::queue
