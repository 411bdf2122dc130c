/*
 * Hands envelopes from a min-heap over to a cascade once due; every insert, removal and restore
 * goes through the heap helpers, which keep the earliest turn at the front.
 */
#include "core/engine/runtime/queue/time_wheel.h"

#include <utility>

#include "core/engine/runtime/queue/heap.h"

namespace ot::queue {

void TimeWheel::Schedule(Envelope envelope) { heap::Push(items_, std::move(envelope)); }

int64_t TimeWheel::DrainDue(int64_t now, Cascade& cascade) {
  int64_t moved = 0;
  while (!items_.empty() && items_.front().When <= now) {
    cascade.Push(heap::Pop(items_));
    ++moved;
  }
  return moved;
}

void TimeWheel::Restore(std::vector<Envelope> items) {
  items_ = std::move(items);
  heap::Heapify(items_);
}

}  // namespace ot::queue
