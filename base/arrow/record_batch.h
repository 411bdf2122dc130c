// Record batches: a schema and one array per field, all of the same length.
//
//   arrow::RecordBatchBuilder rows(schema);
//   rows.field_as<arrow::Int64Builder>(0).Append(7);
//   rows.field_as<arrow::DictionaryBuilder>(1).Append("fired");
//   OT_ASSIGN_OR_RETURN(arrow::RecordBatchPtr batch, rows.Flush());
//
// A batch is immutable and shared through RecordBatchPtr; it keeps its arrays alive.
#pragma once

#include <cassert>
#include <memory>
#include <vector>

#include "base/arrow/array.h"
#include "base/arrow/builder.h"
#include "base/arrow/type.h"
#include "base/errors/error.h"

namespace ot::arrow {

class RecordBatch;
using RecordBatchPtr = std::shared_ptr<const RecordBatch>;

class RecordBatch {
 public:
  // Fails unless there is one column per field, of the field's type and of `num_rows` rows,
  // and unless non-nullable fields hold no nulls at their top level.
  static Result<RecordBatchPtr> Make(SchemaPtr schema, int64_t num_rows, std::vector<ArrayPtr> columns);

  const SchemaPtr& schema() const { return schema_; }
  int64_t num_rows() const { return num_rows_; }
  size_t num_columns() const { return columns_.size(); }
  const ArrayPtr& column(size_t i) const { return columns_[i]; }
  const std::vector<ArrayPtr>& columns() const { return columns_; }

 private:
  RecordBatch(SchemaPtr schema, int64_t num_rows, std::vector<ArrayPtr> columns)
      : schema_(std::move(schema)), num_rows_(num_rows), columns_(std::move(columns)) {}

  SchemaPtr schema_;
  int64_t num_rows_;
  std::vector<ArrayPtr> columns_;
};

// One builder per field of a schema.
class RecordBatchBuilder {
 public:
  explicit RecordBatchBuilder(SchemaPtr schema);

  const SchemaPtr& schema() const { return schema_; }
  ArrayBuilder& field(size_t i) { return *fields_[i]; }
  // The field's builder as its concrete type (which must match the field's type).
  template <class B>
  B& field_as(size_t i) {
    auto* b = dynamic_cast<B*>(fields_[i].get());
    assert(b != nullptr && "builder type does not match the field's type");
    return *b;
  }
  void Reserve(int64_t rows);
  // A batch of everything appended since the last Flush; the builders start afresh (a
  // dictionary builder keeps its dictionary). Fails when the columns' lengths differ.
  Result<RecordBatchPtr> Flush();

 private:
  SchemaPtr schema_;
  std::vector<std::unique_ptr<ArrayBuilder>> fields_;
};

}  // namespace ot::arrow
