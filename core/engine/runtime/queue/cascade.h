// The cascade: a first-in-first-out ring of the envelopes to deliver within the current turn.
//
//   Cascade c;
//   c.Init(64);
//   c.Push(std::move(envelope));  // grows to twice its capacity when full
//   while (!c.Empty()) Deliver(c.Pop());
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/runtime/queue/envelope.h"

namespace ot::queue {

class Cascade {
 public:
  // An empty ring of `capacity` slots.
  void Init(int64_t capacity);
  // Appends at the tail. A full ring first grows to twice its capacity (16 from 0), moving its
  // envelopes in queue order to the start of the new ring.
  void Push(Envelope&& envelope);
  // Removes and returns the envelope at the head; its slot keeps no hold on the message. The
  // cascade must not be empty.
  Envelope Pop();
  // The envelope `k` places behind the head (0: the next to pop), or null past the tail.
  const Envelope* Peek(int64_t k) const {
    if (k >= len_) return nullptr;
    const int64_t at = head_ + k;
    return &buf_[static_cast<size_t>(at < Capacity() ? at : at - Capacity())];
  }
  bool Empty() const { return len_ == 0; }
  int64_t Len() const { return len_; }
  int64_t Capacity() const { return static_cast<int64_t>(buf_.size()); }

 private:
  void grow();

  std::vector<Envelope> buf_;
  int64_t head_ = 0;
  int64_t tail_ = 0;
  int64_t len_ = 0;
};

}  // namespace ot::queue
