// The inbox of a dataset's one writer task: a bounded first-in-first-out queue of jobs with one
// worker thread that runs them one at a time, in the order callers handed them over.
//
//   dataset::OrderedQueue queue(8);
//   queue.Append([batch = std::move(batch), &writer] { writer.state.Record(writer.Insert(batch)); });
//   Status committed = queue.Call([&]() -> Status { return writer.Commit(changes); });
//   queue.Close([&]() -> Status { return writer.Release(); });
//
// Contract:
// - At most `depth` jobs wait besides the one running; Enqueue (and Append, Call) block for room.
// - Close takes the exclusive side of a writer-preferring lock, so it waits for every hand-over
//   and Read in progress (the worker keeps draining meanwhile) while new calls wait behind it;
//   then every job accepted before it runs, then release runs once. Afterwards Enqueue, Call and
//   Read return ErrClosed ("dataset: closed"), Append drops its job (and whatever the job owns).
// - Any thread may call any member. A job must never call Enqueue, Call or Close on its own
//   queue: it would wait for itself.
// - Destroying a queue that was never closed closes it with a release that does nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/errors/error.h"
#include "base/sync/rwmutex.h"

namespace ot::dataset {

class OrderedQueue {
 public:
  // A job owns what it needs (an Arrow batch, a reply slot); destroying it unrun releases that.
  using Job = std::move_only_function<void()>;
  using Work = std::move_only_function<Status()>;

  // Room for `depth` waiting jobs (at least one); starts the worker.
  explicit OrderedQueue(std::size_t depth);
  ~OrderedQueue();
  OrderedQueue(const OrderedQueue&) = delete;
  OrderedQueue& operator=(const OrderedQueue&) = delete;

  // Hands the job over, waiting while `depth` jobs already wait. ErrClosed once Close began:
  // the job is not taken (it is destroyed unrun).
  Status Enqueue(Job job);
  // Enqueue of a job that owns a batch; a refused job is dropped without a report.
  void Append(Job job);
  // Runs `work` on the worker after every job handed over before it, and returns its result.
  // ErrClosed after close, and `work` never runs.
  Status Call(Work work);
  // Runs `fn` now on the caller's thread under the shared side of the lock, without waiting for
  // queued jobs; ErrClosed after close.
  Status Read(const std::function<Status()>& fn);
  // Ends the queue: every accepted job runs, then `release`, whose result is returned. A second
  // Close returns success and does not run its release.
  Status Close(Work release);

 private:
  void Run();

  sync::RWMutex mu_;  // shared: hand-overs and reads; exclusive: Close
  bool closed_ = false;

  // The bounded channel between callers and the worker.
  std::mutex jobs_mu_;
  std::condition_variable room_cv_;  // a waiting job was taken
  std::condition_variable work_cv_;  // a job arrived, or the channel ended
  std::deque<Job> jobs_;
  std::size_t depth_;
  bool ended_ = false;

  std::thread worker_;  // joined by Close: its end is the `done` signal
};

}  // namespace ot::dataset
