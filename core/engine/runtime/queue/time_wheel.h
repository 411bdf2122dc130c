// The time wheel: envelopes waiting for a later turn, in a min-heap by delivery turn.
//
//   TimeWheel wheel;
//   wheel.Schedule(envelope);         // When = 8
//   wheel.DrainDue(8, cascade);       // moves it into the turn's cascade
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/runtime/queue/cascade.h"
#include "core/engine/runtime/queue/envelope.h"

namespace ot::queue {

class TimeWheel {
 public:
  void Schedule(Envelope envelope);
  int64_t Len() const { return static_cast<int64_t>(items_.size()); }
  // The earliest delivery turn; -1 when empty.
  int64_t PeekWhen() const { return items_.empty() ? -1 : items_.front().When; }
  // Pops every envelope due at or before `now` onto the cascade, in pop order; returns how many.
  int64_t DrainDue(int64_t now, Cascade& cascade);
  // The heap array in its current order, for checkpoints.
  std::span<const Envelope> Items() const { return items_; }
  // Adopts `items` as the heap array and heapifies it.
  void Restore(std::vector<Envelope> items);

 private:
  std::vector<Envelope> items_;
};

}  // namespace ot::queue
