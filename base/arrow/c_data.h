// The Arrow C data interface: handing record batches to another library (DuckDB) in memory.
//
//   ArrowArrayStream stream;
//   arrow::ExportRecordBatchStream(schema, {batch1, batch2}, &stream);
//   duckdb_arrow_scan(connection, "incoming", reinterpret_cast<duckdb_arrow_stream>(&stream));
//
// The structs are the interface's published ABI (declared here because no Arrow library is
// installed; the guards let another declaration of the same ABI win). Every exported struct
// owns references to the batch's buffers: the data stays valid until the consumer calls the
// struct's `release`, whichever thread does so and in whatever order. Children and
// dictionaries follow the interface's rules: a consumer may move a child out (copy it and mark
// the original released) and release it on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/arrow/record_batch.h"
#include "base/arrow/type.h"
#include "base/errors/error.h"

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE
}

namespace ot::arrow {

// Fills `out` with the schema as a struct type ("+s") with one child per field.
void ExportSchema(const Schema& schema, ArrowSchema* out);
// Fills `out` with the batch as a struct array of num_rows rows, one child per column.
void ExportRecordBatch(const RecordBatchPtr& batch, ArrowArray* out);
// Fills `out` with a stream that yields `batches` (all of `schema`) in order, then the end.
void ExportRecordBatchStream(SchemaPtr schema, std::vector<RecordBatchPtr> batches, ArrowArrayStream* out);

// The interface's format string of a type: "l" for int64, "tsu:" for a timestamp, "+l" for a
// list, and so on; a dictionary gives its indices' format ("i").
std::string FormatString(const DataType& type);

}  // namespace ot::arrow
