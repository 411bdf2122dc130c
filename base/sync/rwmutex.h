// A writer-preferring read-write lock (Go's sync.RWMutex).
//
//   ot::sync::RWMutex mu;
//   { std::shared_lock read(mu); ... }   // many readers at once
//   { std::unique_lock write(mu); ... }  // one writer, no readers
//
// Once a writer waits for the lock, new readers wait behind it, so a stream of readers cannot
// starve a writer; std::shared_mutex promises neither this nor the opposite. Not recursive: a
// reader that takes the shared side again while a writer waits deadlocks, as in Go.
// Meets the Lockable and SharedLockable requirements, so std::unique_lock, std::shared_lock and
// std::scoped_lock work with it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ot::sync {

class RWMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mu_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  int readers_ = 0;          // readers holding the shared side
  int waiting_writers_ = 0;  // writers blocked in lock()
  bool writer_ = false;      // a writer holds the lock
};

}  // namespace ot::sync
