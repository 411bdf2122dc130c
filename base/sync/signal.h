// A one-shot completion signal: pending until Complete, completed for good afterwards.
//
//   auto done = std::make_shared<ot::sync::Signal>();
//   std::thread([done] { work(); done->Complete(); }).detach();
//   done->Wait();                                   // until Complete
//   OT_RETURN_IF_ERROR(done->Wait(ctx));            // or until ctx ends: its error
//
// Every member is thread-safe. Complete may be called more than once; only the first counts.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::sync {

class Signal {
 public:
  // A pending signal.
  Signal() = default;
  // A signal that starts completed.
  static std::shared_ptr<Signal> Completed();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Complete();
  bool IsCompleted() const;
  // Blocks until the signal completes.
  void Wait() const;
  // Blocks until the signal completes (ok) or the context ends first (the context's error).
  Status Wait(const Context& ctx) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  mutable std::vector<std::stop_source*> waiters_;  // contexts' waits to wake on Complete
};

}  // namespace ot::sync
