// The cascade: a first-in-first-out ring of the envelopes to deliver within the current turn.
//
//   Cascade c;
//   c.Init(64);
//   c.Push(std::move(envelope));  // grows to twice its capacity when full
//   c.Push(CascadeEntry{.Recipient = to, .Depth = 1, .Msg = &message});  // message owned elsewhere
//   while (!c.Empty()) Deliver(c.Take());
//   c.ReleaseTaken();  // the drain is over: owned messages it took may go
//
// The ring holds each message as a plain pointer: a message sent during a run lives in its
// partition's arena or retained list for longer than the envelope, and copying the pointer in
// and out of the ring touches no reference count. A message an envelope owns (from a restored
// checkpoint, a test) is kept alive by the cascade beside the ring, from its Push until it is
// popped with Pop or, when taken with Take, until ReleaseTaken. One partition's task owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/engine/model/message.h"
#include "core/engine/runtime/queue/envelope.h"

namespace ot::queue {

// An envelope as the ring holds it: the fields of Envelope, with the message not owned.
struct CascadeEntry {
  model::EntityHandle Recipient{};
  int64_t Depth = 0;
  int64_t When = 0;
  const model::Message* Msg = nullptr;
};

class Cascade {
 public:
  // An empty ring of `capacity` slots.
  void Init(int64_t capacity);
  // Appends at the tail. A full ring first grows to twice its capacity (16 from 0), moving its
  // entries in queue order to the start of the new ring. Inline, as Take: each message passes
  // through both once, and the calls cost as much as the ring work.
  void Push(const CascadeEntry& entry) {
    if (len_ == cap_) grow();
    buf_[static_cast<size_t>(tail_)] = entry;
    // Wrapping by comparison: a division per envelope costs more than the rest of the push.
    if (++tail_ == cap_) tail_ = 0;
    ++len_;
  }
  // Push of an envelope; a message it owns is kept alive beside the ring.
  void Push(Envelope&& envelope);
  // Removes and returns the entry at the head; a message the cascade keeps alive for it stays
  // alive until ReleaseTaken. The cascade must not be empty.
  CascadeEntry Take() {
    const CascadeEntry out = buf_[static_cast<size_t>(head_)];
    if (++head_ == cap_) head_ = 0;
    --len_;
    return out;
  }
  // Removes and returns the envelope at the head, owning its message if the one pushed did; the
  // cascade keeps no hold on it. The cascade must not be empty.
  Envelope Pop();
  // Lets go of the owned messages of the entries taken, once the ring is empty (with entries
  // left, every hold stays until a later call). Only when no entry taken is used again.
  void ReleaseTaken() {
    if (len_ == 0 && !owned_.empty()) owned_.clear();
  }
  // The entry `k` places behind the head (0: the next to pop), or null past the tail.
  const CascadeEntry* Peek(int64_t k) const {
    if (k >= len_) return nullptr;
    const int64_t at = head_ + k;
    return &buf_[static_cast<size_t>(at < cap_ ? at : at - cap_)];
  }
  bool Empty() const { return len_ == 0; }
  int64_t Len() const { return len_; }
  int64_t Capacity() const { return cap_; }

 private:
  void grow();

  std::vector<CascadeEntry> buf_;
  // buf_'s size, kept apart: from the vector's ends it takes a division by the entry's size.
  int64_t cap_ = 0;
  int64_t head_ = 0;
  int64_t tail_ = 0;
  int64_t len_ = 0;
  // One hold per owned message pushed and not yet popped (a message pushed twice is held
  // twice); empty in a run that restored no delayed message.
  std::vector<std::shared_ptr<const model::Message>> owned_;
};

}  // namespace ot::queue
