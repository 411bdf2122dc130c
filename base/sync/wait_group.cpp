/*
 * Keeps a count under a mutex and wakes the waiters whenever a change leaves it at zero; Done goes
 * through Add as -1.
 */
#include "base/sync/wait_group.h"

#include <cassert>

namespace ot::sync {

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  assert(count_ >= 0 && "WaitGroup: more Done than Add");
  if (count_ == 0) zero_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() const {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [&] { return count_ == 0; });
}

int WaitGroup::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace ot::sync
