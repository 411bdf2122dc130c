// The reader of one machine's rows, batch by batch.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/export/arrowexport/readers.h"

namespace ot::arrowexport {
namespace {

// Active rows outside retired segments, in row order; nullopt when no segment holding active
// rows is retired (then the plain range 0 .. ActiveCount - 1 is read).
std::optional<std::vector<int64_t>> ResidentRows(const store::Archetype& arch) {
  if (!arch.Segmented()) return std::nullopt;
  bool anyRetired = false;
  // Stops at the first segment that begins at or past ActiveCount. With 10 active rows and
  // segments starting at 0, 4, 8 and 12, the first three are checked and the last is ignored.
  for (int64_t s = 0; s < arch.SegmentCount() && arch.SegmentRowRange(s).first < arch.ActiveCount; ++s) {
    anyRetired = anyRetired || arch.SegmentRetired(s);
  }
  if (!anyRetired) return std::nullopt;
  // With six active rows of which 2 and 3 are retired, the list becomes 0, 1, 4, 5.
  std::vector<int64_t> rows;
  for (int64_t r = 0; r < arch.ActiveCount; ++r) {
    if (!arch.rowRetired(r)) rows.push_back(r);
  }
  return rows;
}

// Walks start_ to end_ in steps of chunk_. Without selected_ these are row numbers of the
// archetype; with it they are positions in that list. The plan holds plain pointers to the
// archetype and config, so both must outlive the reader.
class MachineReader final : public RecordReader {
 public:
  MachineReader(Plan plan, arrow::SchemaPtr schema, int64_t chunk, int64_t start, int64_t end,
                std::optional<std::vector<int64_t>> selected)
      : plan_(std::move(plan)),
        schema_(std::move(schema)),
        chunk_(chunk),
        start_(start),
        end_(end),
        selected_(std::move(selected)) {}

  const arrow::SchemaPtr& Schema() const override { return schema_; }
  const arrow::RecordBatchPtr& RecordBatch() const override { return current_; }
  Status Err() const override { return err_; }

  bool Next() override {
    current_.reset();
    // An error is final: later calls return false without building again, and Err() keeps the
    // first cause.
    if (!err_.ok()) return false;
    // An empty range still gives one batch of zero rows, so the consumer sees the schema.
    if (start_ >= end_ && produced_) return false;
    const int64_t hi = std::min(end_, start_ + chunk_);
    const int64_t lo = std::min(start_, hi);
    // The gathered set only views a slice of selected_, which stays unchanged in this reader while
    // the batch is built.
    const RowSet rows =
        selected_
            ? RowSet::Gathered(
                  *plan_.Arch,
                  std::span<const int64_t>(*selected_).subspan(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)))
            : RowSet::Contiguous(*plan_.Arch, lo, hi);
    Result<arrow::RecordBatchPtr> batch = BuildChunk(plan_, schema_, rows);
    if (!batch.ok()) {
      err_ = batch.error();
      return false;
    }
    current_ = std::move(*batch);
    produced_ = true;
    start_ = hi;
    return true;
  }

 private:
  Plan plan_;
  arrow::SchemaPtr schema_;
  int64_t chunk_;
  int64_t start_;
  int64_t end_;
  std::optional<std::vector<int64_t>> selected_;  // rows by position; none: the range start_ .. end_
  arrow::RecordBatchPtr current_{};
  Status err_{};
  bool produced_ = false;
};

}  // namespace

Result<std::unique_ptr<RecordReader>> NewMachineReader(const MachineRows& source, const ReaderOptions& options) {
  // Both pointers are checked here because BuildPlan dereferences them without a test.
  if (source.Arch == nullptr) return Fail(printfmt::Errorf("arrowexport: nil archetype"));
  if (options.Config == nullptr) return Fail(printfmt::Errorf("arrowexport: nil config"));
  const store::Archetype& arch = *source.Arch;
  int64_t start = 0;
  int64_t end = 0;
  std::optional<std::vector<int64_t>> selected;
  if (const auto* range = std::get_if<Range>(&source.Rows)) {
    // The range is half-open, so Lo equal to Hi is valid and empty. Hi may reach ActiveCount but
    // not pass it. Retired rows inside an explicit range are not filtered out, unlike with
    // AllActive.
    if (range->Lo < 0 || range->Lo > range->Hi || range->Hi > arch.ActiveCount) {
      return Fail(printfmt::Errorf("arrowexport: invalid range [%d,%d) for archetype with %d active rows", range->Lo,
                                range->Hi, arch.ActiveCount));
    }
    start = range->Lo;
    end = range->Hi;
  } else if (std::holds_alternative<AllActive>(source.Rows)) {
    selected = ResidentRows(arch);
    // With a list, end counts its entries and not the archetype's rows.
    end = selected ? static_cast<int64_t>(selected->size()) : arch.ActiveCount;
  } else {
    selected = std::get<Selected>(source.Rows).Idx;
    end = static_cast<int64_t>(selected->size());
  }
  OT_ASSIGN_OR_RETURN(Plan plan, BuildPlan(arch, options));
  // Must run before the fields are collected, since it puts the leading columns in front and the
  // schema has to follow the final column order.
  OT_RETURN_IF_ERROR(Lead(plan, options));
  std::vector<arrow::Field> fields;
  fields.reserve(plan.Columns.size());
  for (const Column& c : plan.Columns) fields.push_back(c.Field);
  arrow::SchemaPtr schema = arrow::Schema::Make(std::move(fields));
  return std::make_unique<MachineReader>(std::move(plan), std::move(schema), options.Chunk, start, end,
                                         std::move(selected));
}

}  // namespace ot::arrowexport
