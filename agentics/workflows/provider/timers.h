// One-shot timers that share one thread for the whole process, so that every open model
// stream can carry an idle watchdog without a thread of its own.
//
//   const auto id = Timers::Shared().Schedule(Timers::Clock::now() + 2min, [state] { state->Fire(); });
//   Timers::Shared().Cancel(id);   // after this the callback neither runs nor will run
//
// Callbacks run on the timer thread, one at a time, and must be short and must not throw
// (one that throws ends the process). Cancel is synchronous: when it returns, the callback of
// that timer has finished or will never start; called from inside a callback it does not wait
// for itself. The thread starts with the first timer and is joined when the process exits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace ot::provider {

class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;

  static Timers& Shared();

  Timers() = default;
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  ~Timers();

  Id Schedule(Clock::time_point when, std::function<void()> fire);
  void Cancel(Id id);

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::pair<Clock::time_point, Id>, std::function<void()>> due_;
  std::map<Id, Clock::time_point> when_;
  Id next_ = 1;
  Id running_ = 0;  // the timer whose callback runs now, 0 for none
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ot::provider
