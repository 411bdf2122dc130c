// A count of tasks in flight that another task can wait out (Go's sync.WaitGroup).
//
//   auto tasks = std::make_shared<ot::sync::WaitGroup>();
//   tasks->Add();
//   std::thread([tasks] { work(); tasks->Done(); }).detach();
//   tasks->Wait();                                  // until every added task called Done
//
// Every member is thread-safe. Wait returns at once while the count is zero. A Done without a
// matching Add is a programmer error and is asserted.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ot::sync {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(int n = 1);
  void Done();
  // Blocks until the count is zero.
  void Wait() const;
  int Count() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace ot::sync
