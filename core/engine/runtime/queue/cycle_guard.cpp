#include "core/engine/runtime/queue/cycle_guard.h"

namespace ot::queue {
namespace {

constexpr size_t kInitialSlots = 64;

// One multiply per row and one for the small members packed together; the final shift folds
// the high bits, which the multiplies fill best, into the low bits that pick the slot.
uint64_t HashOf(const CascadeSig& s) {
  const uint64_t small = static_cast<uint64_t>(s.Depth) ^ (static_cast<uint64_t>(s.Message) << 16) ^
                         (static_cast<uint64_t>(s.Recipient.MachineIdx) << 32) ^
                         (static_cast<uint64_t>(s.Sender.MachineIdx) << 48);
  const uint64_t h = (static_cast<uint64_t>(s.Recipient.Row) * 0x9e3779b97f4a7c15ULL) ^
                     (static_cast<uint64_t>(s.Sender.Row) * 0xc2b2ae3d27d4eb4fULL) ^ (small * 0x165667b19e3779f9ULL);
  return h ^ (h >> 29);
}

}  // namespace

void CycleGuard::clearTable() {
  for (const uint32_t i : used_) slots_[i].count = 0;
  used_.clear();
}

int64_t CycleGuard::countPastNoting(const CascadeSig& sig) {
  // One more than the limit: from here on a count can pass it, so the noted ones are counted.
  for (const CascadeSig& earlier : noted_) countInTable(earlier);
  noted_.clear();
  return countInTable(sig);
}

void CycleGuard::Prefetch(const CascadeSig& sig) const {
  if (toNote_ != 0 || !noted_.empty() || slots_.empty()) return;
  __builtin_prefetch(&slots_[HashOf(sig) & (slots_.size() - 1)]);
}

int64_t CycleGuard::countInTable(const CascadeSig& sig) {
  if (slots_.empty() || (used_.size() + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = HashOf(sig) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.count == 0) {
      slot = Slot{.sig = sig, .count = 1};
      used_.push_back(static_cast<uint32_t>(i));
      return 1;
    }
    if (slot.sig == sig) return ++slot.count;
  }
}

void CycleGuard::grow() {
  std::vector<Slot> old = std::move(slots_);
  std::vector<uint32_t> taken = std::move(used_);
  slots_.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot{});
  used_.clear();
  used_.reserve(slots_.size() / 2);
  const size_t mask = slots_.size() - 1;
  for (const uint32_t j : taken) {
    size_t i = HashOf(old[j].sig) & mask;
    while (slots_[i].count != 0) i = (i + 1) & mask;
    slots_[i] = old[j];
    used_.push_back(static_cast<uint32_t>(i));
  }
}

}  // namespace ot::queue
