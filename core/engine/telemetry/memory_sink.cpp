/*
 * Stores each batch with its table in one list under a mutex, and answers queries by scanning that
 * list.
 */
#include "core/engine/telemetry/memory_sink.h"

namespace ot::telemetry {

void MemorySink::Append(const RunTable& table, arrow::RecordBatchPtr batch) {
  std::lock_guard lock(mu_);
  batches_.emplace_back(table, std::move(batch));
}

Result<int64_t> MemorySink::Written(const RunTable& table) {
  std::lock_guard lock(mu_);
  int64_t rows = 0;
  for (const auto& [t, batch] : batches_) {
    if (t == table) rows += batch->num_rows();
  }
  return rows;
}

// The returned vector is built under the lock, so a later Append does not change it.
std::vector<arrow::RecordBatchPtr> MemorySink::Batches(const RunTable& table) const {
  std::lock_guard lock(mu_);
  std::vector<arrow::RecordBatchPtr> out;
  for (const auto& [t, batch] : batches_) {
    if (t == table) out.push_back(batch);
  }
  return out;
}

}  // namespace ot::telemetry
