// Arrow record streams of the result tables: one machine's rows, or the environment's cells or
// edges, in the fixed layout of the dataset's entity and environment tables.
//
//   OT_ASSIGN_OR_RETURN(auto reader, arrowexport::Reader(
//       arrowexport::MachineRows{.Arch = &arch, .Rows = arrowexport::AllActive{}},
//       {.Config = &config, .Turn = 12}));
//   while (reader->Next()) sink.Append(table, reader->RecordBatch());
//   OT_RETURN_IF_ERROR(reader->Err());
//
// Entity tables: [turn column] instance_id, the machine's fields (system fields only when
// asked; "ID" always), one nullable "<slot>_id" per reference slot, current_state. Environment
// tables: ["turn"] then the source's columns. A reader reads its archetype or source lazily,
// batch by batch: the rows must not change while it is read. One task uses a reader at a time;
// the batches it hands out are immutable and may be kept and shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/arrow/record_batch.h"
#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/spatial/columns.h"
#include "core/engine/store/archetype.h"

namespace ot::arrowexport {

// Every active row outside retired segments, in row order.
struct AllActive {};
// Rows Lo .. Hi-1, with 0 <= Lo <= Hi <= the active count.
struct Range {
  int64_t Lo = 0;
  int64_t Hi = 0;
};
// The listed rows in list order; each must be below the archetype's total row count.
struct Selected {
  std::vector<int64_t> Idx{};
};
using RowSelection = std::variant<AllActive, Range, Selected>;

// The rows of one environment table, column by column. Each Read fills `dst` with one column's
// values of rows first .. first + dst.size() - 1.
class CellSource {
 public:
  virtual ~CellSource() = default;
  virtual int64_t CellCount() const = 0;
  virtual const std::vector<spatial::CellColumn>& Columns() const = 0;
  virtual void ReadInts(size_t column, int64_t first, std::span<int64_t> dst) const = 0;
  virtual void ReadFloats(size_t column, int64_t first, std::span<double> dst) const = 0;
  virtual void ReadStrings(size_t column, int64_t first, std::span<std::string> dst) const = 0;
};

// A CellSource over any value with those operations (the world's cell and edge sources).
template <class T>
class CellSourceOf final : public CellSource {
 public:
  explicit CellSourceOf(T source) : source_(std::move(source)) {}
  int64_t CellCount() const override { return source_.CellCount(); }
  const std::vector<spatial::CellColumn>& Columns() const override { return source_.Columns(); }
  void ReadInts(size_t column, int64_t first, std::span<int64_t> dst) const override {
    source_.ReadInts(column, first, dst);
  }
  void ReadFloats(size_t column, int64_t first, std::span<double> dst) const override {
    source_.ReadFloats(column, first, dst);
  }
  void ReadStrings(size_t column, int64_t first, std::span<std::string> dst) const override {
    source_.ReadStrings(column, first, dst);
  }

 private:
  T source_;
};

template <class T>
std::shared_ptr<const CellSource> SourceOf(T source) {
  return std::make_shared<CellSourceOf<T>>(std::move(source));
}

// The archetype must outlive the reader.
struct MachineRows {
  const store::Archetype* Arch = nullptr;
  RowSelection Rows{};
};
struct EnvironmentCells {
  std::shared_ptr<const CellSource> Cells{};
};
struct EnvironmentEdges {
  std::shared_ptr<const CellSource> Edges{};
};
using TableSource = std::variant<MachineRows, EnvironmentCells, EnvironmentEdges>;

inline constexpr int64_t kDefaultChunk = 65536;

struct ReaderOptions {
  const model::Config* Config = nullptr;  // required for machine tables; must outlive the reader
  int64_t Chunk = 0;                      // rows per batch; 0 or less means kDefaultChunk
  bool IncludeSystem = false;             // export system fields ("ID" is always exported)
  std::optional<int64_t> Turn{};          // when set, a leading column holds it on every row
  std::string TurnColumn{};               // that column's name in machine tables; "" means "turn"
};

// A stream of record batches of one schema.
class RecordReader {
 public:
  virtual ~RecordReader() = default;
  virtual const arrow::SchemaPtr& Schema() const = 0;
  // Makes the next batch current; false when none is left or an error stopped the reader. A
  // table without rows yields exactly one empty batch.
  virtual bool Next() = 0;
  // The current batch (null before the first Next).
  virtual const arrow::RecordBatchPtr& RecordBatch() const = 0;
  // The error that stopped the reader; a failed reader stays failed.
  virtual Status Err() const = 0;
};

// A reader over the source. Fails for a missing archetype, config or environment source, a
// bad range, a field of an unsupported value type, a machine without "ID", a column that takes
// a leading column's name (letter case ignored), or two environment columns of one name.
Result<std::unique_ptr<RecordReader>> Reader(TableSource source, ReaderOptions options);

}  // namespace ot::arrowexport
