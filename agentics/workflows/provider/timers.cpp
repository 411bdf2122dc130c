#include "agentics/workflows/provider/timers.h"

namespace ot::provider {

Timers& Timers::Shared() {
  // A function-local static: destroyed (its thread joined) at exit, after main returns.
  static Timers timers;
  return timers;
}

Timers::~Timers() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Timers::Id Timers::Schedule(Clock::time_point when, std::function<void()> fire) {
  std::lock_guard lock(mu_);
  const Id id = next_++;
  due_.emplace(std::pair{when, id}, std::move(fire));
  when_.emplace(id, when);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  changed_.notify_all();
  return id;
}

void Timers::Cancel(Id id) {
  std::unique_lock lock(mu_);
  if (auto it = when_.find(id); it != when_.end()) {
    due_.erase({it->second, id});
    when_.erase(it);
  }
  if (std::this_thread::get_id() == thread_.get_id()) return;  // a callback cancelling itself
  changed_.wait(lock, [&] { return running_ != id; });
}

void Timers::Run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    // The deadline is copied: a Cancel while this waits erases the entry it was read from.
    if (const Clock::time_point deadline = first->first.first; Clock::now() < deadline) {
      changed_.wait_until(lock, deadline);
      continue;
    }
    const Id id = first->first.second;
    std::function<void()> fire = std::move(first->second);
    due_.erase(first);
    when_.erase(id);
    running_ = id;
    lock.unlock();
    fire();
    fire = nullptr;  // release what it holds before taking the lock again
    lock.lock();
    running_ = 0;
    changed_.notify_all();
  }
}

}  // namespace ot::provider
