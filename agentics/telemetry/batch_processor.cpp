/*
 * Carries ended spans from any thread to one exporter through a queue that a single task thread
 * empties. mu_ guards the queue, the flags and the counters, and is released during an export.
 * Callers signal the task on wake_; it answers on progress_ when a flush is done or it has
 * stopped.
 */
#include "agentics/telemetry/batch_processor.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace ot::tracing {
namespace {

// How often a caller waiting on the task looks at its own context's cancellation.
constexpr std::chrono::milliseconds kCallerPoll{20};

}  // namespace

// task_ is the last member declared, so Run starts only once the queue, the mutexes and the flags
// it uses exist.
BatchProcessor::BatchProcessor(std::unique_ptr<SpanExporter> exporter, BatchOptions options)
    : exporter_(std::move(exporter)),
      options_(options),
      export_scope_(Context::WithCancel(Context::Background())),
      task_([this] { Run(); }) {}

BatchProcessor::~BatchProcessor() {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), options_.ShutdownTimeout);
  (void)Shutdown(ctx);
  cancel(std::nullopt);
  export_scope_.cancel(std::nullopt);
}

void BatchProcessor::OnEnd(SpanData span) {
  std::lock_guard lock(mu_);
  if (stopping_ || queue_.size() >= options_.MaxQueue) {
    ++dropped_;
    return;
  }
  if (queue_.empty()) oldest_queued_ = std::chrono::steady_clock::now();
  queue_.push_back(std::move(span));
  if (queue_.size() >= options_.MaxBatch) wake_.notify_one();
}

void BatchProcessor::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    const bool flushing = flush_requested_ > flush_done_ || stopping_;
    // Set when Shutdown runs out of time. Emptying the queue here sends the task into the branch
    // below, where stopping_ ends the loop.
    if (abandon_) {
      dropped_ += queue_.size();
      queue_.clear();
    }
    if (queue_.empty()) {
      if (flushing) {
        // Finishes every ticket issued so far at once: with flush_done_ at 2 and tickets 3 and 4
        // waiting, both callers are released.
        flush_done_ = flush_requested_;
        progress_.notify_all();
      }
      if (stopping_) break;
      wake_.wait(lock, [&] { return !queue_.empty() || stopping_ || flush_requested_ > flush_done_; });
      continue;
    }
    const bool due = flushing || queue_.size() >= options_.MaxBatch ||
                     std::chrono::steady_clock::now() >= oldest_queued_ + options_.BatchDelay;
    if (!due) {
      wake_.wait_until(lock, oldest_queued_ + options_.BatchDelay, [&] {
        return stopping_ || flush_requested_ > flush_done_ || queue_.size() >= options_.MaxBatch;
      });
      continue;
    }
    std::vector<SpanData> batch;
    // With MaxBatch 128, a flush of 300 queued spans goes out as 128, 128 and 44.
    const size_t n = std::min(queue_.size(), options_.MaxBatch);
    batch.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    if (!queue_.empty()) oldest_queued_ = std::chrono::steady_clock::now();
    lock.unlock();
    Status exported;
    // An exception leaving the thread's function would end the process, so it becomes an ordinary
    // failed Status.
    try {
      auto [ctx, cancel] = Context::WithTimeout(export_scope_.ctx, options_.ExportTimeout);
      exported = exporter_->Export(ctx, batch);
      cancel(std::nullopt);
    } catch (const std::exception& e) {
      exported = Error::New(std::string("exporting spans: ") + e.what());
    } catch (...) {
      exported = Error::New("exporting spans: unknown exception");
    }
    lock.lock();
    if (!exported.ok()) {
      ++export_failures_;
      if (flushing) flush_error_ = exported.error();
    }
  }
  stopped_ = true;
  progress_.notify_all();
}

bool BatchProcessor::WaitUntil(std::unique_lock<std::mutex>& lock, const Context& ctx,
                               const std::function<bool()>& done) {
  while (!done()) {
    if (ctx.Done()) return false;
    // Nothing notifies progress_ when a caller's context is cancelled, so the wait is cut into 20
    // ms steps, or less if the deadline is nearer.
    auto until = std::chrono::steady_clock::now() + kCallerPoll;
    if (std::optional<Context::Clock::time_point> deadline = ctx.Deadline(); deadline && *deadline < until) {
      until = *deadline;
    }
    progress_.wait_until(lock, until);
  }
  return true;
}

Status BatchProcessor::ForceFlush(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (stopped_) return {};
  const uint64_t ticket = ++flush_requested_;
  flush_error_.reset();
  wake_.notify_one();
  if (!WaitUntil(lock, ctx, [&] { return flush_done_ >= ticket || stopped_; })) return ctx.Err();
  if (flush_error_) return *flush_error_;
  return {};
}

Status BatchProcessor::Shutdown(const Context& ctx) {
  std::lock_guard one_at_a_time(shutdown_mu_);
  std::unique_lock lock(mu_);
  // No longer joinable means an earlier Shutdown has already joined the task.
  if (!task_.joinable()) return {};
  stopping_ = true;
  wake_.notify_one();
  Status result;
  if (!WaitUntil(lock, ctx, [&] { return stopped_; })) {
    // Out of time: give up the export in flight and what is still queued.
    result = ctx.Err();
    abandon_ = true;
    wake_.notify_one();
    lock.unlock();
    export_scope_.cancel(std::nullopt);
    lock.lock();
  }
  // Run needs mu_ to set stopped_ and return, so joining with the lock held could deadlock. After
  // a timeout the join still lasts until the exporter reacts to its cancelled context.
  lock.unlock();
  task_.join();
  return result;
}

uint64_t BatchProcessor::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

uint64_t BatchProcessor::ExportFailures() const {
  std::lock_guard lock(mu_);
  return export_failures_;
}

}  // namespace ot::tracing
