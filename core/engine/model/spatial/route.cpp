/*
 * Publishes rows through one atomic pointer per target: Row sizes the table and reads a slot,
 * Store fills an empty one, and the destructor deletes the rows stored.
 */
#include "core/engine/model/spatial/route.h"

namespace ot::spatial {

RouteTable::~RouteTable() {
  for (std::atomic<const Route*>& row : rows_) delete row.load(std::memory_order_acquire);
}

const Route* RouteTable::Row(int64_t nodes, int64_t target) const {
  std::call_once(sized_, [&] {
    rows_ = std::vector<std::atomic<const Route*>>(static_cast<size_t>(nodes < 0 ? 0 : nodes));
    // Store does not pass through call_once, so this release, paired with its acquire load, makes
    // the sized vector visible there.
    ready_.store(true, std::memory_order_release);
  });
  if (target < 0 || static_cast<size_t>(target) >= rows_.size()) return nullptr;
  return rows_[static_cast<size_t>(target)].load(std::memory_order_acquire);
}

const Route* RouteTable::Store(int64_t target, std::unique_ptr<Route> route) const {
  if (!ready_.load(std::memory_order_acquire)) return nullptr;
  if (target < 0 || static_cast<size_t>(target) >= rows_.size()) return nullptr;
  const Route* expected = nullptr;
  std::atomic<const Route*>& slot = rows_[static_cast<size_t>(target)];
  // On failure `expected` receives the earlier row, while `route` keeps ownership of the losing
  // one and deletes it on return.
  if (slot.compare_exchange_strong(expected, route.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return route.release();
  }
  return expected;
}

}  // namespace ot::spatial
