// The export queue between ended spans and the exporter.
//
// Ending a span puts it in a bounded queue and returns at once; a full queue, or one that has
// shut down, drops the span and counts it. One task of the processor's own takes batches of at
// most MaxBatch spans off the queue (when a batch is full, when the oldest queued span has
// waited BatchDelay, on ForceFlush and on Shutdown) and hands each to the exporter with an
// ExportTimeout bound. An export's failure or exception is counted and the batch dropped;
// nothing reaches the workflows. Shutdown exports what is queued and joins the task, within
// the context's deadline: at the deadline the export in flight is cancelled and what is still
// queued is dropped. The destructor shuts down with ShutdownTimeout when Shutdown was not called.
// An exporter must honour its context's cancellation. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agentics/telemetry/exporter.h"
#include "agentics/telemetry/span.h"
#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::tracing {

struct BatchOptions {
  size_t MaxQueue = 2048;
  size_t MaxBatch = 128;
  std::chrono::milliseconds BatchDelay{1000};
  std::chrono::milliseconds ExportTimeout{2000};
  std::chrono::milliseconds ShutdownTimeout{5000};
};

class BatchProcessor {
 public:
  BatchProcessor(std::unique_ptr<SpanExporter> exporter, BatchOptions options);
  ~BatchProcessor();
  BatchProcessor(const BatchProcessor&) = delete;
  BatchProcessor& operator=(const BatchProcessor&) = delete;

  // Queues the span, or drops it when the queue is full or shut down. Never waits for I/O.
  void OnEnd(SpanData span);
  // Exports everything queued before the call; fails with the context's error when it ends
  // first, or with the last export failure met while flushing.
  Status ForceFlush(const Context& ctx);
  // Flushes and stops the task; later calls return at once with no error.
  Status Shutdown(const Context& ctx);

  uint64_t Dropped() const;
  uint64_t ExportFailures() const;

 private:
  void Run();
  // Waits on the condition until `done` holds or the context ends; false when it ended.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, const Context& ctx, const std::function<bool()>& done);

  const std::unique_ptr<SpanExporter> exporter_;
  const BatchOptions options_;
  // Cancelled when a shutdown's deadline passes, so the export in flight gives up.
  const Context::Cancellable export_scope_;

  std::mutex shutdown_mu_;  // one Shutdown at a time: the first joins the task
  mutable std::mutex mu_;
  std::condition_variable wake_;      // the task: spans, a flush or a stop are waiting
  std::condition_variable progress_;  // callers: a flush finished or the task stopped
  std::deque<SpanData> queue_;
  std::chrono::steady_clock::time_point oldest_queued_{};
  uint64_t flush_requested_ = 0;
  uint64_t flush_done_ = 0;
  std::optional<Error> flush_error_;
  bool stopping_ = false;
  bool abandon_ = false;
  bool stopped_ = false;
  uint64_t dropped_ = 0;
  uint64_t export_failures_ = 0;
  std::thread task_;
};

}  // namespace ot::tracing
