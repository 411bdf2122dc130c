/*
 * Holds mu_ just long enough to update the counts, so ownership of the lock lives in readers_ and
 * writer_. A writer counts itself in waiting_writers_ before it sleeps, which is what turns new
 * readers away.
 */
#include "base/sync/rwmutex.h"

namespace ot::sync {

void RWMutex::lock() {
  std::unique_lock guard(mu_);
  ++waiting_writers_;
  writers_cv_.wait(guard, [this] { return !writer_ && readers_ == 0; });
  --waiting_writers_;
  writer_ = true;
}

bool RWMutex::try_lock() {
  std::lock_guard guard(mu_);
  if (writer_ || readers_ > 0) return false;
  writer_ = true;
  return true;
}

void RWMutex::unlock() {
  {
    std::lock_guard guard(mu_);
    writer_ = false;
  }
  writers_cv_.notify_one();
  // Readers woken while a writer still waits recheck their condition and sleep again.
  readers_cv_.notify_all();
}

void RWMutex::lock_shared() {
  std::unique_lock guard(mu_);
  readers_cv_.wait(guard, [this] { return !writer_ && waiting_writers_ == 0; });
  ++readers_;
}

bool RWMutex::try_lock_shared() {
  std::lock_guard guard(mu_);
  if (writer_ || waiting_writers_ > 0) return false;
  ++readers_;
  return true;
}

void RWMutex::unlock_shared() {
  bool last = false;
  {
    std::lock_guard guard(mu_);
    last = --readers_ == 0;
  }
  if (last) writers_cv_.notify_one();
}

}  // namespace ot::sync
