// The cascade: a first-in-first-out ring of the envelopes to deliver within the current turn.
//
//   Cascade c;
//   c.Init(64);
//   c.Push(std::move(envelope));  // grows to twice its capacity when full
//   while (!c.Empty()) Deliver(c.Pop());
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/engine/runtime/queue/envelope.h"

namespace ot::queue {

class Cascade {
 public:
  // An empty ring of `capacity` slots.
  void Init(int64_t capacity);
  // Appends at the tail. A full ring first grows to twice its capacity (16 from 0), moving its
  // envelopes in queue order to the start of the new ring. Inline, as Pop: each message passes
  // through both once, and the calls cost as much as the ring work.
  void Push(Envelope&& envelope) {
    if (len_ == cap_) grow();
    buf_[static_cast<size_t>(tail_)] = std::move(envelope);
    // Wrapping by comparison: a division per envelope costs more than the rest of the push.
    if (++tail_ == cap_) tail_ = 0;
    ++len_;
  }
  // Removes and returns the envelope at the head; its slot keeps no hold on the message. The
  // cascade must not be empty.
  Envelope Pop() {
    // Moving out leaves the slot's message pointer empty.
    Envelope out = std::move(buf_[static_cast<size_t>(head_)]);
    if (++head_ == cap_) head_ = 0;
    --len_;
    return out;
  }
  // The envelope `k` places behind the head (0: the next to pop), or null past the tail.
  const Envelope* Peek(int64_t k) const {
    if (k >= len_) return nullptr;
    const int64_t at = head_ + k;
    return &buf_[static_cast<size_t>(at < cap_ ? at : at - cap_)];
  }
  bool Empty() const { return len_ == 0; }
  int64_t Len() const { return len_; }
  int64_t Capacity() const { return cap_; }

 private:
  void grow();

  std::vector<Envelope> buf_;
  // buf_'s size, kept apart: from the vector's ends it takes a division by the envelope's size.
  int64_t cap_ = 0;
  int64_t head_ = 0;
  int64_t tail_ = 0;
  int64_t len_ = 0;
};

}  // namespace ot::queue
