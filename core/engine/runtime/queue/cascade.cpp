#include "core/engine/runtime/queue/cascade.h"

#include <utility>

namespace ot::queue {

void Cascade::Init(int64_t capacity) {
  buf_.assign(static_cast<size_t>(capacity), Envelope{});
  head_ = tail_ = len_ = 0;
}

void Cascade::grow() {
  const int64_t capacity = Capacity();
  std::vector<Envelope> grown(static_cast<size_t>(capacity == 0 ? 16 : capacity * 2));
  for (int64_t i = 0; i < len_; ++i) {
    grown[static_cast<size_t>(i)] = std::move(buf_[static_cast<size_t>((head_ + i) % capacity)]);
  }
  buf_ = std::move(grown);
  head_ = 0;
  tail_ = len_;
}

void Cascade::Push(Envelope&& envelope) {
  if (len_ == Capacity()) grow();
  buf_[static_cast<size_t>(tail_)] = std::move(envelope);
  // Wrapping by comparison: a division per envelope costs more than the rest of the push.
  if (++tail_ == Capacity()) tail_ = 0;
  ++len_;
}

Envelope Cascade::Pop() {
  // Moving out leaves the slot's message pointer empty.
  Envelope out = std::move(buf_[static_cast<size_t>(head_)]);
  if (++head_ == Capacity()) head_ = 0;
  --len_;
  return out;
}

}  // namespace ot::queue
