// Record batches on their way into DuckDB: rows of a batch (a whole batch or a cut of one, which
// shares the batch's memory), the cut of a list of them at a row count, and a stream over a list
// that DuckDB scans through the Arrow C stream interface.
//
//   auto [first, rest] = SplitRows(held, 245'760);
//   OT_ASSIGN_OR_RETURN(auto stream, MakeStream(first));
//   duckdb_arrow_scan(conn, "incoming_0", stream->raw());
//
// Values; a Stream belongs to one thread at a time and must outlive every scan of it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/arrow/c_data.h"
#include "base/arrow/record_batch.h"
#include "base/errors/error.h"

namespace ot::dataset {

// Rows [offset, offset + length) of a batch.
struct Batch {
  arrow::RecordBatchPtr batch;
  int64_t offset = 0;
  int64_t length = 0;

  static Batch Whole(arrow::RecordBatchPtr batch) {
    int64_t rows = batch->num_rows();
    return Batch{std::move(batch), 0, rows};
  }
  const arrow::SchemaPtr& schema() const { return batch->schema(); }
};

int64_t RowCount(const std::vector<Batch>& batches);

// The first `n` rows of the batches and the rest, in order; a batch that straddles the cut is
// split into two views of its memory.
std::pair<std::vector<Batch>, std::vector<Batch>> SplitRows(std::vector<Batch> batches, int64_t n);

// An Arrow C stream over batches of one schema. The schemas it hands out stay owned by the
// stream (DuckDB's scan does not always release them), the arrays are the consumer's.
class Stream {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  ArrowArrayStream* raw() { return &stream_; }

 private:
  friend Result<std::unique_ptr<Stream>> MakeStream(arrow::SchemaPtr schema, std::vector<Batch> batches);
  Stream() = default;

  ArrowArrayStream stream_{};
};

// A stream of `batches` under `schema` (null: the first batch's). Fails when a batch has
// another schema, or when there is neither a schema nor a batch.
Result<std::unique_ptr<Stream>> MakeStream(arrow::SchemaPtr schema, std::vector<Batch> batches);

}  // namespace ot::dataset
