// The reader of an environment table: the cells (or edges) of a world, batch by batch.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/export/arrowexport/readers.h"

namespace ot::arrowexport {
namespace {

// strcasecmp returns 0 when the texts match without regard to ASCII case, so "Turn" and "turn"
// count as one name.
bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Environment tables always name their turn column "turn", whatever the machine tables use.
constexpr const char* kEnvironmentTurn = "turn";

// Serves cells and edges alike, since both arrive as a CellSource. Each Next() reads one row range
// column by column through the scratch vectors and wraps the arrays in a record batch.
class EnvironmentReader final : public RecordReader {
 public:
  EnvironmentReader(std::shared_ptr<const CellSource> source, const ReaderOptions& options, arrow::SchemaPtr schema)
      : source_(std::move(source)),
        turn_(options.Turn),
        chunk_(options.Chunk),
        schema_(std::move(schema)),
        count_(source_->CellCount()) {
    // No batch holds more rows than the smaller of count_ and chunk_, so this size fits every span
    // taken in ColumnOf: 25 cells in chunks of 10 need 10 entries, 3 cells need 3.
    const auto size = static_cast<size_t>(std::max<int64_t>(0, std::min(count_, chunk_)));
    ints_.resize(size);
    floats_.resize(size);
    strings_.resize(size);
  }

  const arrow::SchemaPtr& Schema() const override { return schema_; }
  const arrow::RecordBatchPtr& RecordBatch() const override { return current_; }
  Status Err() const override { return err_; }

  bool Next() override {
    current_.reset();
    // The produced_ test lets an empty table through once, so it still yields one batch of zero
    // rows that carries the schema. With 5 cells and a chunk of 2 the batches are [0,2), [2,4) and
    // [4,5), then false.
    if (start_ >= count_ && produced_) return false;
    const int64_t hi = std::min(count_, start_ + chunk_);
    // Capping lo at hi keeps n from going below zero, should the source report a negative count.
    const int64_t lo = std::min(start_, hi);
    const auto n = static_cast<size_t>(hi - lo);
    std::vector<arrow::ArrayPtr> columns;
    // The turn goes first because the schema lists it first; columns and fields are matched by
    // position.
    if (turn_) {
      arrow::Int64Builder b;
      b.AppendValues(std::vector<int64_t>(n, *turn_));
      columns.push_back(b.Finish());
    }
    const std::vector<spatial::CellColumn>& cols = source_->Columns();
    for (size_t c = 0; c < cols.size(); ++c) columns.push_back(ColumnOf(c, cols[c], lo, n));
    Result<arrow::RecordBatchPtr> batch = arrow::RecordBatch::Make(schema_, hi - lo, std::move(columns));
    if (!batch.ok()) {
      // The columns are made to the schema; a mismatch is the source's fault, kept as the error.
      err_ = batch.error();
      return false;
    }
    current_ = std::move(*batch);
    produced_ = true;
    // Advances only once the batch is built, so start_ is the first row not yet delivered.
    start_ = hi;
    return true;
  }

 private:
  // Text is tested before Float, and anything else is an integer. NewEnvironmentReader picks the
  // schema types in the same order; the two must change together or the arrays no longer fit their
  // fields.
  arrow::ArrayPtr ColumnOf(size_t index, const spatial::CellColumn& column, int64_t first, size_t n) {
    if (column.Text) {
      std::span<std::string> dst(strings_.data(), n);
      // The scratch still holds the previous column or batch; clearing it means a row the source
      // leaves unwritten comes out empty instead of repeating an old value.
      std::fill(dst.begin(), dst.end(), std::string());
      source_->ReadStrings(index, first, dst);
      arrow::StringBuilder b;
      b.Reserve(static_cast<int64_t>(n));
      for (const std::string& s : dst) b.Append(s);
      return b.Finish();
    }
    if (column.Float) {
      std::span<double> dst(floats_.data(), n);
      std::fill(dst.begin(), dst.end(), 0.0);
      source_->ReadFloats(index, first, dst);
      arrow::Float64Builder b;
      b.AppendValues(std::span<const double>(dst));
      return b.Finish();
    }
    std::span<int64_t> dst(ints_.data(), n);
    std::fill(dst.begin(), dst.end(), 0);
    source_->ReadInts(index, first, dst);
    arrow::Int64Builder b;
    b.AppendValues(std::span<const int64_t>(dst));
    return b.Finish();
  }

  std::shared_ptr<const CellSource> source_;
  std::optional<int64_t> turn_;
  int64_t chunk_;
  arrow::SchemaPtr schema_;
  // Read from source_ in the constructor, so it must stay declared after it: members are
  // initialised in declaration order.
  int64_t count_;
  int64_t start_ = 0;
  arrow::RecordBatchPtr current_{};
  Status err_{};
  bool produced_ = false;
  // Reused by every column and batch: one batch's values of one column.
  std::vector<int64_t> ints_{};
  std::vector<double> floats_{};
  std::vector<std::string> strings_{};
};

}  // namespace

Result<std::unique_ptr<RecordReader>> NewEnvironmentReader(std::shared_ptr<const CellSource> source,
                                                           const ReaderOptions& options) {
  if (source == nullptr) return Fail(printfmt::Errorf("arrowexport: nil environment"));
  const std::vector<spatial::CellColumn>& cols = source->Columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a column with itself.
    for (size_t j = i + 1; j < cols.size(); ++j) {
      if (SameName(cols[i].Name, cols[j].Name)) {
        return Fail(
            printfmt::Errorf("arrowexport: environment columns %q and %q have the same name", cols[i].Name, cols[j].Name));
      }
    }
  }
  std::vector<arrow::Field> fields;
  // The name "turn" is reserved only when a turn is exported; without one, a source column may use
  // it.
  if (options.Turn) {
    for (const spatial::CellColumn& c : cols) {
      if (SameName(c.Name, kEnvironmentTurn)) {
        return Fail(LeadClash(c.Name, kEnvironmentTurn));
      }
    }
    fields.emplace_back(kEnvironmentTurn, arrow::DataType::Int64(), false);
  }
  for (const spatial::CellColumn& c : cols) {
    const arrow::TypePtr type = c.Text    ? arrow::DataType::Utf8()
                                : c.Float ? arrow::DataType::Float64()
                                          : arrow::DataType::Int64();
    fields.emplace_back(c.Name, type, false);
  }
  return std::make_unique<EnvironmentReader>(std::move(source), options, arrow::Schema::Make(std::move(fields)));
}

}  // namespace ot::arrowexport
