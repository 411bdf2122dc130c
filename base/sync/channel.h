// A bounded channel (Go's buffered chan): senders offer without waiting, receivers wait.
//
//   auto ch = std::make_shared<ot::sync::Channel<Event>>(8);
//   if (!ch->TrySend(event)) { /* full or closed: dropped */ }
//   auto got = ch->Receive(ctx, 25s);     // a value, closed, the time ran out, or ctx ended
//   ch->Close();                          // receivers drain what is left, then see closed
//
// Every member is thread-safe. TrySend never blocks, so a publisher holding its own lock may
// offer to any number of channels.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context/context.h"

namespace ot::sync {

template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues the value unless the channel is full or closed; says whether it was queued.
  bool TrySend(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Ends the channel: later sends fail; receivers get what is queued, then kClosed.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  enum class Outcome { kValue, kClosed, kTimeout, kDone };
  struct Received {
    Outcome outcome;
    std::optional<T> value;
  };

  // Waits up to `timeout` for a value. The context is looked at every few milliseconds, so a
  // receiver learns within that time that its context ended (kDone).
  Received Receive(const Context& ctx, std::chrono::steady_clock::duration timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mu_);
    while (true) {
      if (!items_.empty()) {
        T value = std::move(items_.front());
        items_.pop_front();
        return {Outcome::kValue, std::move(value)};
      }
      if (closed_) return {Outcome::kClosed, std::nullopt};
      if (ctx.Done()) return {Outcome::kDone, std::nullopt};
      auto now = std::chrono::steady_clock::now();
      if (now >= end) return {Outcome::kTimeout, std::nullopt};
      cv_.wait_until(lock, std::min(end, now + std::chrono::milliseconds(20)));
    }
  }

  // Takes a queued value without waiting.
  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace ot::sync
