/*
 * Runs submitted tasks on worker threads fed from one queue guarded by mu_. Submit waits on
 * has_room_ and signals has_task_, and Work does the reverse, running each task with the lock
 * released. Close sets closed_, wakes the workers and joins them after they drain the queue.
 */
#include "base/sync/bounded_pool.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "base/log/log.h"

namespace ot::sync {
namespace {

// An exception that escaped a thread's function would end the process through std::terminate.
void RunGuarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::Default().Error("a pooled task threw", {{"err", e.what()}});
  } catch (...) {
    log::Default().Error("a pooled task threw", {{"err", "an exception of unknown type"}});
  }
}

}  // namespace

BoundedPool::BoundedPool(size_t workers, size_t queued) : capacity_(std::max<size_t>(1, queued)) {
  workers = std::max<size_t>(1, workers);
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    try {
      // Work may begin before the constructor returns; threads_ is declared last, so the members
      // it uses already exist.
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the threads started so far serve; with none, Submit runs tasks itself
    }
  }
}

BoundedPool::~BoundedPool() { Close(); }

size_t BoundedPool::MachineWorkers() {
  const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
  // 2 hardware threads give 8, raised to 16; 8 give 32; 32 give 128, cut to 64. An unknown count,
  // reported as 0, is taken as 1.
  return std::clamp<size_t>(4 * hardware, 16, 64);
}

void BoundedPool::Submit(std::function<void()> task) {
  {
    std::unique_lock lock(mu_);
    if (!threads_.empty() && !closed_) {
      has_room_.wait(lock, [&] { return tasks_.size() < capacity_; });
      tasks_.push_back(std::move(task));
      lock.unlock();
      has_task_.notify_one();
      return;
    }
  }
  RunGuarded(task);
}

void BoundedPool::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  has_task_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BoundedPool::Work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      has_task_.wait(lock, [&] { return !tasks_.empty() || closed_; });
      if (tasks_.empty()) return;  // closed, and nothing is left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    has_room_.notify_one();
    RunGuarded(task);
  }
}

}  // namespace ot::sync
