#include "core/dataset/ordered_queue.h"

#include <future>
#include <shared_mutex>

#include "core/dataset/errors.h"

namespace ot::dataset {

OrderedQueue::OrderedQueue(std::size_t depth) : depth_(depth == 0 ? 1 : depth) {
  worker_ = std::thread([this] { Run(); });
}

OrderedQueue::~OrderedQueue() {
  (void)Close([]() -> std::optional<Error> { return std::nullopt; });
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
    room_cv_.notify_one();
    job();
  }
}

std::optional<Error> OrderedQueue::Enqueue(Job job) {
  std::shared_lock hand_over(mu_);
  if (closed_) return Error::From(ErrClosed);
  {
    std::unique_lock lock(jobs_mu_);
    room_cv_.wait(lock, [this] { return jobs_.size() < depth_; });
    jobs_.push_back(std::move(job));
  }
  work_cv_.notify_one();
  return std::nullopt;
}

void OrderedQueue::Append(Job job) { (void)Enqueue(std::move(job)); }

std::optional<Error> OrderedQueue::Call(Work work) {
  // The reply slot holds one result, so the job never waits for its caller.
  std::promise<std::optional<Error>> reply;
  std::future<std::optional<Error>> answer = reply.get_future();
  auto refused = Enqueue([work = std::move(work), reply = std::move(reply)]() mutable {
    reply.set_value(work());
  });
  if (refused) return refused;
  return answer.get();
}

std::optional<Error> OrderedQueue::Read(const std::function<std::optional<Error>()>& fn) {
  std::shared_lock read(mu_);
  if (closed_) return Error::From(ErrClosed);
  return fn();
}

std::optional<Error> OrderedQueue::Close(Work release) {
  std::unique_lock exclusive(mu_);
  if (closed_) return std::nullopt;
  closed_ = true;
  {
    std::lock_guard lock(jobs_mu_);
    ended_ = true;
  }
  work_cv_.notify_one();
  worker_.join();
  return release();
}

}  // namespace ot::dataset
