/*
 * Checks columns against a schema before they become an immutable shared batch, and drives one
 * array builder per schema field. Flushing the builder finishes the columns and hands them to the
 * same checks that direct callers of the factory go through.
 */
#include "base/arrow/record_batch.h"

#include "base/printfmt/printfmt.h"

namespace ot::arrow {

Result<RecordBatchPtr> RecordBatch::Make(SchemaPtr schema, int64_t num_rows, std::vector<ArrayPtr> columns) {
  if (num_rows < 0) return Fail(printfmt::Sprintf("record batch has negative row count %d", num_rows));
  if (columns.size() != schema->num_fields()) {
    return Fail(printfmt::Sprintf("record batch has %d columns for %d fields", columns.size(), schema->num_fields()));
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    const Field& field = schema->field(i);
    // The null test comes first: the type comparison and the later reads of length and null_count
    // all dereference the column.
    if (!columns[i] || !columns[i]->type->Equals(*field.type())) {
      return Fail(printfmt::Sprintf("column %q is %s, want %s", field.name(),
                                 columns[i] ? columns[i]->type->ToString() : "missing", field.type()->ToString()));
    }
    if (columns[i]->length != num_rows) {
      return Fail(printfmt::Sprintf("column %q has %d rows, want %d", field.name(), columns[i]->length, num_rows));
    }
    if (!field.nullable() && columns[i]->null_count > 0) {
      return Fail(printfmt::Sprintf("column %q is not nullable but holds %d nulls", field.name(), columns[i]->null_count));
    }
  }
  return RecordBatchPtr(new RecordBatch(std::move(schema), num_rows, std::move(columns)));
}

RecordBatchBuilder::RecordBatchBuilder(SchemaPtr schema) : schema_(std::move(schema)) {
  for (const Field& f : schema_->fields()) fields_.push_back(MakeBuilder(f.type()));
}

void RecordBatchBuilder::Reserve(int64_t rows) {
  for (auto& f : fields_) f->Reserve(rows);
}

Result<RecordBatchPtr> RecordBatchBuilder::Flush() {
  // The first column sets the row count, and it must be read before Finish empties the builders.
  // Column lengths of 3, 3 and 2 give 3 rows here, and Make then rejects the third column.
  int64_t rows = fields_.empty() ? 0 : fields_[0]->length();
  std::vector<ArrayPtr> columns;
  for (auto& f : fields_) columns.push_back(f->Finish());
  return RecordBatch::Make(schema_, rows, std::move(columns));
}

}  // namespace ot::arrow
