/*
 * Serves two kinds of waiter: the plain Wait sleeps on cv_, while the context Wait registers a
 * stop_source and sleeps in the context. Complete wakes both under mu_.
 */
#include "base/sync/signal.h"

#include <algorithm>

namespace ot::sync {

std::shared_ptr<Signal> Signal::Completed() {
  auto s = std::make_shared<Signal>();
  s->done_ = true;
  return s;
}

void Signal::Complete() {
  std::lock_guard lock(mu_);
  if (done_) return;
  done_ = true;
  // Holding mu_ keeps these pointers valid, since a waiter must take it to remove its entry before
  // its stop_source dies.
  for (std::stop_source* waiter : waiters_) waiter->request_stop();
  waiters_.clear();
  cv_.notify_all();
}

bool Signal::IsCompleted() const {
  std::lock_guard lock(mu_);
  return done_;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
}

Status Signal::Wait(const Context& ctx) const {
  if (!ctx.CanEnd()) {
    Wait();
    return {};
  }
  std::stop_source wake;
  {
    std::lock_guard lock(mu_);
    if (done_) return {};
    waiters_.push_back(&wake);
  }
  (void)ctx.Wait(wake.get_token());
  std::lock_guard lock(mu_);
  // Complete clears the list; otherwise this wait's entry must go before `wake` does.
  std::erase(waiters_, &wake);
  if (done_) return {};
  return ctx.Err();
}

}  // namespace ot::sync
