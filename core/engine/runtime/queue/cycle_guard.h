// The cascade's cycle guard: how often each delivery signature (recipient, sender, message,
// depth) came up within one drain of the cascade.
//
//   CycleGuard guard;
//   guard.Reset(limit);                              // at the start of each drain
//   if (guard.Count({.Recipient = to, .Sender = from, .Message = m, .Depth = d}) > limit) Drop();
//
// No signature can come up more than `limit` times before the drain has counted more than
// `limit` signatures, so the first `limit` of a drain are only noted in a list, and enter the
// table when one more comes: a drain of a few envelopes (a step's message and its reply) hashes
// nothing.
//
// An open-addressing table kept from drain to drain: Reset empties only the slots the last drain
// used, and the table grows only when a drain meets more signatures than any drain before, so
// a run in its steady state allocates nothing here. Nothing iterates the table, so its order
// never reaches output. One partition's task owns it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/model/message.h"

namespace ot::queue {

// What identifies a repeated delivery within one drain: the same sender sending the same
// message to the same recipient at the same depth.
struct CascadeSig {
  model::EntityHandle Recipient{};
  model::EntityHandle Sender{};
  model::MessageIdx Message = 0;
  int64_t Depth = 0;

  bool operator==(const CascadeSig&) const = default;
};

class CycleGuard {
 public:
  // Forgets every signature counted since the last Reset. The drain's first `limit` signatures
  // are noted without being looked up (0, the default, looks up every one).
  // Inline: most drains leave nothing in the table, and a drain of a message and its reply
  // costs little more than the call.
  void Reset(int64_t limit = 0) {
    if (!used_.empty()) clearTable();
    noted_.clear();
    toNote_ = limit > 0 ? static_cast<size_t>(limit) : 0;
  }
  // Adds one to the signature's count and returns the new count (1 the first time); 0 for a
  // signature only noted, whose count cannot be above the limit yet. The noting is inline: it
  // is all most drains do.
  int64_t Count(const CascadeSig& sig) {
    if (toNote_ != 0) {
      --toNote_;
      noted_.push_back(sig);
      return 0;
    }
    return countPastNoting(sig);
  }
  // Whether the drain's signatures are still only noted: fewer than `limit` have come since
  // the Reset, so none can have come up more than `limit` times.
  bool Noting() const { return toNote_ != 0; }
  // Asks the processor for the slot where the signature's count lies, without waiting for it,
  // when the drain counts in the table: a drain a few envelopes ahead of its Count calls
  // overlaps the misses of a table larger than the caches. Nothing is read or written.
  void Prefetch(const CascadeSig& sig) const;

 private:
  // Count once the noting is over: in the table, which takes the noted signatures first when
  // this is the one past the limit.
  int64_t countPastNoting(const CascadeSig& sig);
  // Frees the slots the last drain took.
  void clearTable();
  int64_t countInTable(const CascadeSig& sig);
  struct Slot {
    CascadeSig sig{};
    int64_t count = 0;  // 0: the slot is free
  };

  void grow();

  std::vector<Slot> slots_;       // a power of two in size, at most half full
  std::vector<uint32_t> used_{};  // the slots taken since the last Reset
  size_t toNote_ = 0;             // signatures of this drain still to be noted before the table is used
  // The signatures noted, until one more comes and they enter the table; while they are here
  // the table holds nothing of this drain.
  std::vector<CascadeSig> noted_{};
};

}  // namespace ot::queue
