/*
 * Passes jobs from many threads through a bounded deque to one worker thread. A caller holds the
 * shared side of mu_ and then jobs_mu_; the worker loop takes jobs_mu_ alone, so it can still make
 * room while Close waits for the exclusive side. Close sets ended_, and the worker leaves once the
 * deque is empty too.
 */
#include "core/dataset/ordered_queue.h"

#include <future>
#include <shared_mutex>

#include "core/dataset/errors.h"

namespace ot::dataset {

OrderedQueue::OrderedQueue(std::size_t depth) : depth_(depth == 0 ? 1 : depth) {
  worker_ = std::thread([this] { Run(); });
}

OrderedQueue::~OrderedQueue() {
  (void)Close([]() -> Status { return {}; });
}

void OrderedQueue::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mu_);
      work_cv_.wait(lock, [this] { return !jobs_.empty() || ended_; });
      if (jobs_.empty()) return;  // ended and drained
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // One slot became free, so waking one waiting caller is enough. The job runs after jobs_mu_ is
    // released, so that others can queue meanwhile.
    room_cv_.notify_one();
    job();
  }
}

Status OrderedQueue::Enqueue(Job job) {
  std::shared_lock hand_over(mu_);
  if (closed_) return Error::From(ErrClosed);
  {
    std::unique_lock lock(jobs_mu_);
    room_cv_.wait(lock, [this] { return jobs_.size() < depth_; });
    jobs_.push_back(std::move(job));
  }
  work_cv_.notify_one();
  return {};
}

void OrderedQueue::Append(Job job) { (void)Enqueue(std::move(job)); }

Status OrderedQueue::Call(Work work) {
  // The reply slot holds one result, so the job never waits for its caller.
  std::promise<Status> reply;
  std::future<Status> answer = reply.get_future();
  auto refused = Enqueue([work = std::move(work), reply = std::move(reply)]() mutable { reply.set_value(work()); });
  if (!refused.ok()) return refused;
  return answer.get();
}

Status OrderedQueue::Read(const std::function<Status()>& fn) {
  std::shared_lock read(mu_);
  if (closed_) return Error::From(ErrClosed);
  return fn();
}

Status OrderedQueue::Close(Work release) {
  std::unique_lock exclusive(mu_);
  if (closed_) return {};
  closed_ = true;
  {
    std::lock_guard lock(jobs_mu_);
    ended_ = true;
  }
  work_cv_.notify_one();
  // Joining before release means no job still runs when release does.
  worker_.join();
  return release();
}

}  // namespace ot::dataset
