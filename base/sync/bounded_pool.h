// A fixed set of worker threads taking tasks from a bounded queue: a producer that outruns
// them waits in Submit, so whatever feeds it (a pipe, a socket) is pushed back instead of
// growing threads or memory.
//
//   ot::sync::BoundedPool pool(ot::sync::BoundedPool::MachineWorkers(), 256);
//   while (auto line = ReadLine()) pool.Submit([line] { Answer(*line); });   // waits when full
//   pool.Close();                                                            // every task has run
//
// Submit and Close are for one producer thread; tasks run on the workers in the order queued,
// as many at once as there are workers. A task must not throw: one that does is logged and the
// worker goes on. The destructor closes the pool. When no worker thread could be started, or
// after Close, Submit runs the task on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ot::sync {

class BoundedPool {
 public:
  // `workers` threads (at least one) and room for `queued` tasks waiting (at least one).
  BoundedPool(size_t workers, size_t queued);
  ~BoundedPool();
  BoundedPool(const BoundedPool&) = delete;
  BoundedPool& operator=(const BoundedPool&) = delete;

  // Four workers per hardware thread, from 16 to 64: room for tasks that wait on others.
  static size_t MachineWorkers();

  // Queues the task, waiting while the queue is full.
  void Submit(std::function<void()> task);
  // Waits until every queued task has run and the workers have ended. Idempotent.
  void Close();

  // How many workers run (for tests).
  size_t Workers() const { return threads_.size(); }

 private:
  void Work();

  size_t capacity_;
  std::mutex mu_;
  std::condition_variable has_task_;
  std::condition_variable has_room_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ot::sync
