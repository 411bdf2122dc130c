// A partition's messages and wakes: its wake scheduler, the cascade of the open turn and the
// time wheel of later deliveries, the cycle guard, and every message it created.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine/model/message.h"
#include "core/engine/runtime/delivery/message_blocks.h"
#include "core/engine/runtime/queue/cascade.h"
#include "core/engine/runtime/queue/cycle_guard.h"
#include "core/engine/runtime/queue/time_wheel.h"
#include "core/engine/runtime/queue/wake_heap.h"

namespace ot::runtime {

// A delivery whose handler can move rows (a spawn made active at once), while it runs: its own
// copy of the message the handler reads and the recipient the handler acts for, which the
// row-moved hook repoints, and the delivery it runs within, if any.
struct HandledDelivery {
  model::Message msg{};
  model::EntityHandle recipient{};
  HandledDelivery* outer = nullptr;
};

class PartitionQueues {
 public:
  std::unique_ptr<queue::WakeScheduler> wake{};  // event clock only
  std::vector<queue::WakeEntry> due{};           // the wakes due at the turn, as taken
  queue::CycleGuard cycleGuard{};                // the signature counts of the cascade's current drain
  int64_t loops = 0;                             // envelopes dropped by the depth limit or the cycle guard
  MessageBlocks retained{};                      // every message the partition created
  InFlightMessages inFlight{};                   // the cascade's messages kept in retained as records only
  int64_t msgSeq = 0;                            // the last message sequence number used
  // The delivery whose handler can move rows, while that handler runs; the row-moved hook
  // repoints its message's sender and its recipient.
  HandledDelivery* handled = nullptr;

  // Partition 0 delivers through the run's own cascade and time wheel, which the run's
  // checkpoints and summaries read.
  void UseRunQueues(queue::Cascade& cascade, queue::TimeWheel& futureQueue) {
    cascade_ = &cascade;
    futureQueue_ = &futureQueue;
  }
  // The partitions above 0 through their own.
  void UseOwnQueues() {
    ownCascade_.Init(64);
    cascade_ = &ownCascade_;
    futureQueue_ = &ownFutureQueue_;
  }
  queue::Cascade& Cascade() const {
    assert(cascade_ != nullptr);  // one of the Use calls comes first
    return *cascade_;
  }
  queue::TimeWheel& FutureQueue() const {
    assert(futureQueue_ != nullptr);
    return *futureQueue_;
  }

 private:
  queue::Cascade* cascade_ = nullptr;
  queue::TimeWheel* futureQueue_ = nullptr;
  queue::Cascade ownCascade_{};
  queue::TimeWheel ownFutureQueue_{};
};

}  // namespace ot::runtime
