// The wake queue of the event clock: entity wake turns in a min-heap with lazy removal.
//
//   WakeHeap wakes;
//   wakes.Push(handle, 7);                 // a later Push for the same entity leaves this entry
//   wakes.PopDue(store, 7, due);           // live entries due at or before 7, in pop order
//   int64_t next = wakes.NextDue(store, 7);// the earliest live wake after 7, or -1
//
// Setting a new wake turn pushes a new entry and leaves the old one in place. An entry is stale
// when its entity's machine is gone, its row lies in a retired segment, the entity is passive,
// or the entity's live next-wake value is no longer the entry's turn; stale entries are dropped
// when they reach the root and are never delivered.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/model/message.h"

namespace ot::store {
class ArchetypeEntityStore;
}  // namespace ot::store

namespace ot::queue {

struct WakeEntry {
  model::EntityHandle Handle{};
  int64_t When = 0;
  bool operator==(const WakeEntry&) const = default;
};

// The operations the turn loop and checkpoints use on a wake queue.
class WakeScheduler {
 public:
  virtual ~WakeScheduler() = default;
  virtual std::span<const WakeEntry> Items() const = 0;
  virtual int64_t Len() const = 0;
  virtual int64_t NextDue(const store::ArchetypeEntityStore& store, int64_t now) = 0;
  // Fills `buffer` (emptied first, its storage reused) with the due live entries and returns it.
  virtual std::vector<WakeEntry>& PopDue(const store::ArchetypeEntityStore& store, int64_t now,
                                         std::vector<WakeEntry>& buffer) = 0;
  virtual void Push(model::EntityHandle handle, int64_t when) = 0;
  virtual void Restore(std::span<const WakeEntry> entries) = 0;
};

class WakeHeap final : public WakeScheduler {
 public:
  std::span<const WakeEntry> Items() const override { return items_; }
  int64_t Len() const override { return static_cast<int64_t>(items_.size()); }
  int64_t NextDue(const store::ArchetypeEntityStore& store, int64_t now) override;
  std::vector<WakeEntry>& PopDue(const store::ArchetypeEntityStore& store, int64_t now,
                                 std::vector<WakeEntry>& buffer) override;
  void Push(model::EntityHandle handle, int64_t when) override;
  void Restore(std::span<const WakeEntry> entries) override;

 private:
  std::vector<WakeEntry> items_;
};

// Whether `entry` no longer stands for a wake of its entity (see above).
bool EntryStale(const store::ArchetypeEntityStore& store, const WakeEntry& entry);

}  // namespace ot::queue
