// Row sets and the building of one machine-table batch from them.
#include <cstdint>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/export/arrowexport/plan.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/telemetry/writers.h"

namespace ot::arrowexport {

// Leaves rows_ unset, which is what marks the set as a range in the methods below. Bounds are not
// checked here, and the archetype is held by pointer, so it must outlive the set.
RowSet RowSet::Contiguous(const store::Archetype& arch, int64_t lo, int64_t hi) {
  RowSet r;
  r.arch_ = &arch;
  r.lo_ = lo;
  r.hi_ = hi;
  return r;
}

// Even an empty list sets rows_, so the set has length 0 and is never read as a range.
RowSet RowSet::Gathered(const store::Archetype& arch, std::span<const int64_t> rows) {
  RowSet r;
  r.arch_ = &arch;
  r.rows_ = rows;
  return r;
}

// The upper bound is exclusive: rows 2 to 5 are three rows, 2, 3 and 4.
int64_t RowSet::Len() const { return rows_ ? static_cast<int64_t>(rows_->size()) : hi_ - lo_; }

// A listed set gathers its cells into new storage that the result owns, in list order; a range
// asks the archetype for the run of cells. The readers below make the same split.
store::Cells<int64_t> RowSet::Ints(int64_t slot) const {
  if (rows_) return store::Cells<int64_t>::Owned(arch_->GatherInts(slot, *rows_));
  return arch_->RangeInts(slot, lo_, hi_);
}

store::Cells<double> RowSet::Floats(int64_t slot) const {
  if (rows_) return store::Cells<double>::Owned(arch_->GatherFloats(slot, *rows_));
  return arch_->RangeFloats(slot, lo_, hi_);
}

store::Cells<model::DimensionIdx> RowSet::Dims(int64_t slot) const {
  if (rows_) return store::Cells<model::DimensionIdx>::Owned(arch_->GatherDimensions(slot, *rows_));
  return arch_->RangeDimensions(slot, lo_, hi_);
}

store::Cells<model::EntityHandle> RowSet::Refs(int64_t slot) const {
  if (rows_) return store::Cells<model::EntityHandle>::Owned(arch_->GatherRefs(slot, *rows_));
  return arch_->RangeRefs(slot, lo_, hi_);
}

store::Cells<int32_t> RowSet::StateIdx() const {
  if (rows_) return store::Cells<int32_t>::Owned(arch_->GatherStateIdx(*rows_));
  return arch_->RangeStateIdx(lo_, hi_);
}

namespace {

// Indices outside the dictionary become nulls.
template <class T>
Result<arrow::ArrayPtr> DictColumnOf(const Column& c, const store::Cells<T>& cells) {
  const int64_t size = c.Dictionary->length;
  arrow::Int32Builder indices;
  indices.Reserve(static_cast<int64_t>(cells.size()));
  for (const T v : cells) {
    // Tested at full width before the narrowing to int32. A bad index still takes a place in the
    // column, so its length stays equal to the row count: with two entries, the cells 1, 2, -1
    // give 1, null, null.
    if (v < 0 || static_cast<int64_t>(v) >= size) {
      indices.AppendNull();
    } else {
      indices.Append(static_cast<int32_t>(v));
    }
  }
  return arrow::MakeDictionaryArray(indices.Finish(), c.Dictionary);
}

Result<arrow::ArrayPtr> BuildDictColumn(const Column& c, const RowSet& rows) {
  switch (c.Dict) {
    case DictSource::kInt:
      return DictColumnOf(c, rows.Ints(c.Slice));
    case DictSource::kDimension:
      return DictColumnOf(c, rows.Dims(c.Slice));
    // The state index is one per row, so this source has no slot and c.Slice is not used.
    case DictSource::kState:
      return DictColumnOf(c, rows.StateIdx());
  }
  return Fail(printfmt::Errorf("arrowexport: unknown dict source %d", static_cast<int>(c.Dict)));
}

// The target's ID number; null for an unset reference, a target row beyond the target
// machine's rows, or a target row in a retired segment.
arrow::ArrayPtr BuildReferenceColumn(const Column& c, const RowSet& rows) {
  const store::Cells<model::EntityHandle> refs = rows.Refs(c.Slice);
  const auto targets = static_cast<int64_t>(c.TargetIDs.size());
  arrow::Int64Builder out;
  out.Reserve(static_cast<int64_t>(refs.size()));
  for (const model::EntityHandle& h : refs) {
    // An empty TargetRetired means no target row is retired. The row is checked against the list's
    // own length before indexing, and a row past its end counts as not retired.
    const bool retired = !c.TargetRetired.empty() && h.Row >= 0 &&
                         h.Row < static_cast<int64_t>(c.TargetRetired.size()) &&
                         c.TargetRetired[static_cast<size_t>(h.Row)];
    // The tests for unset and out of range come before TargetIDs is indexed. With IDs 70 and 71,
    // row 1 gives 71 and row 5 gives null.
    if (h.IsZero() || h.Row < 0 || h.Row >= targets || retired) {
      out.AppendNull();
    } else {
      out.Append(c.TargetIDs[static_cast<size_t>(h.Row)]);
    }
  }
  return out.Finish();
}

arrow::ArrayPtr BuildTimestampColumn(const Column& c, const model::TimingConfig& timing, const RowSet& rows) {
  const store::Cells<int64_t> turns = rows.Ints(c.Slice);
  // The builder takes its type from the planned field, so unit and time zone agree with the
  // schema.
  arrow::TimestampBuilder out(c.Field.type());
  out.Reserve(static_cast<int64_t>(turns.size()));
  for (const int64_t turn : turns) {
    // A negative turn is null without asking for a time, and a turn for which TurnMicros gives no
    // value is null too.
    const std::optional<int64_t> micros = turn < 0 ? std::nullopt : telemetry::TurnMicros(turn, timing);
    if (micros) {
      out.Append(*micros);
    } else {
      out.AppendNull();
    }
  }
  return out.Finish();
}

arrow::ArrayPtr BuildLocationColumn(const Column& c, const spatial::Environment* env, const RowSet& rows) {
  const store::Cells<int64_t> ids = rows.Ints(c.Slice);
  arrow::StringBuilder out;
  out.Reserve(static_cast<int64_t>(ids.size()));
  for (const int64_t id : ids) {
    const spatial::LocationID location(id);
    if (!location.Placed()) {
      out.AppendNull();
    } else {
      out.Append(spatial::Format(env, location));
    }
  }
  return out.Finish();
}

Result<arrow::ArrayPtr> BuildColumn(const Plan& plan, const Column& c, const RowSet& rows) {
  switch (c.Kind) {
    case ColumnKind::kInteger: {
      const store::Cells<int64_t> v = rows.Ints(c.Slice);
      arrow::Int64Builder out;
      out.AppendValues(v.span());
      return out.Finish();
    }
    case ColumnKind::kFloat: {
      const store::Cells<double> v = rows.Floats(c.Slice);
      arrow::Float64Builder out;
      out.AppendValues(v.span());
      return out.Finish();
    }
    case ColumnKind::kDictionary:
      return BuildDictColumn(c, rows);
    case ColumnKind::kReference:
      return BuildReferenceColumn(c, rows);
    case ColumnKind::kTimestamp:
      // Timing is dereferenced unchecked, so a plan may hold a timestamp column only if its config
      // has timing set.
      return BuildTimestampColumn(c, *plan.Config->Timing, rows);
    case ColumnKind::kLocation:
      return BuildLocationColumn(c, plan.Config->Environment.get(), rows);
    case ColumnKind::kInstanceID: {
      // Built from the plan's ID slot, not the column's own: for machine "Person", ID 1 becomes
      // "Person-00000001".
      const store::Cells<int64_t> ids = rows.Ints(plan.IDSlot);
      arrow::StringBuilder out;
      out.Reserve(static_cast<int64_t>(ids.size()));
      for (const int64_t id : ids) out.Append(model::FormatID(plan.Arch->Machine->Name, id));
      return out.Finish();
    }
    case ColumnKind::kTurn: {
      arrow::Int64Builder out;
      // Reads nothing from the archetype, so the row count comes from the set itself.
      out.AppendValues(std::vector<int64_t>(static_cast<size_t>(rows.Len()), c.TurnValue));
      return out.Finish();
    }
  }
  return Fail(printfmt::Errorf("arrowexport: unknown column kind %d", static_cast<int>(c.Kind)));
}

}  // namespace

// Columns are built in plan order, which must match the order of the schema's fields. The first
// column that fails ends the build, and no partial batch is returned.
Result<arrow::RecordBatchPtr> BuildChunk(const Plan& plan, const arrow::SchemaPtr& schema, const RowSet& rows) {
  std::vector<arrow::ArrayPtr> columns;
  columns.reserve(plan.Columns.size());
  for (const Column& c : plan.Columns) {
    OT_ASSIGN_OR_RETURN(arrow::ArrayPtr column, BuildColumn(plan, c, rows));
    columns.push_back(std::move(column));
  }
  return arrow::RecordBatch::Make(schema, rows.Len(), std::move(columns));
}

}  // namespace ot::arrowexport
