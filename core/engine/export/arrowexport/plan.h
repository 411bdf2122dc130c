// The column plan of a machine table and the row sets its batches are built from (internal).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/arrow/record_batch.h"
#include "base/errors/error.h"
#include "core/engine/export/arrowexport/arrowexport.h"
#include "core/engine/store/archetype.h"

namespace ot::arrowexport {

enum class ColumnKind : uint8_t {
  kInteger = 0,
  kFloat = 1,
  kDictionary = 2,
  kReference = 3,
  kTimestamp = 4,
  kLocation = 5,
  kInstanceID = 6,
  kTurn = 7,
};

// Where a dictionary column's indices come from.
enum class DictSource : uint8_t { kInt = 0, kDimension = 1, kState = 2 };

struct Column {
  ColumnKind Kind = ColumnKind::kInteger;
  arrow::Field Field{"", arrow::DataType::Int64()};
  int64_t Slice = 0;  // index of the values among the archetype's int, float or dimension columns
  DictSource Dict = DictSource::kInt;
  arrow::ArrayPtr Dictionary{};       // the utf8 values of a dictionary column, shared by its batches
  int64_t TurnValue = 0;              // the turn column's value
  std::vector<int64_t> TargetIDs{};   // a reference column: the ID of every target row
  std::vector<bool> TargetRetired{};  // empty when no target row is retired
};

// One machine table: its columns in order and what they read.
struct Plan {
  const store::Archetype* Arch = nullptr;
  const model::Config* Config = nullptr;
  std::vector<Column> Columns{};
  int64_t IDSlot = -1;  // the int slot of "ID", read by the instance id column
};

// The field columns, reference columns and current_state of the archetype's machine.
Result<Plan> BuildPlan(const store::Archetype& arch, const ReaderOptions& options);
// The failure of a column named like a leading column (turn or instance_id) of its table.
Error LeadClash(const std::string& column, const std::string& lead);
// Puts the turn column (when a turn is given) and instance_id in front of the plan's columns.
Status Lead(Plan& plan, const ReaderOptions& options);

// The rows of one batch: a contiguous range or a gathered list.
class RowSet {
 public:
  static RowSet Contiguous(const store::Archetype& arch, int64_t lo, int64_t hi);
  static RowSet Gathered(const store::Archetype& arch, std::span<const int64_t> rows);

  int64_t Len() const;
  store::Cells<int64_t> Ints(int64_t slot) const;
  store::Cells<double> Floats(int64_t slot) const;
  store::Cells<model::DimensionIdx> Dims(int64_t slot) const;
  store::Cells<model::EntityHandle> Refs(int64_t slot) const;
  store::Cells<int32_t> StateIdx() const;

 private:
  const store::Archetype* arch_ = nullptr;
  int64_t lo_ = 0;
  int64_t hi_ = 0;
  std::optional<std::span<const int64_t>> rows_{};
};

// One record batch of the plan's columns over the rows.
Result<arrow::RecordBatchPtr> BuildChunk(const Plan& plan, const arrow::SchemaPtr& schema, const RowSet& rows);

}  // namespace ot::arrowexport
