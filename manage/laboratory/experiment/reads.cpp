// The lab experiment's dataset reads: confined queries of its dataset, the dataset's description
// and a copy of its file.
#include <mutex>
#include <shared_mutex>

#include "base/printfmt/printfmt.h"
#include "base/jsonrecord/parse.h"
#include "base/text/utf8.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::labexperiment {

namespace {

constexpr int64_t kDefaultQueryRows = 1000;
constexpr int64_t kMaxQueryRows = 10000;

// The dataset's user tables: schema main of the attached dataset, never the bookkeeping schema.
constexpr std::string_view kDescribeSQL =
    "SELECT table_name, column_name, data_type FROM duckdb_columns() "
    "WHERE database_name = 'dataset' AND schema_name = 'main' ORDER BY table_name, column_index";

// One cell of a query: the plain kinds as they are, the others through their JSON form.
canonjson::Value cellValue(const std::any& cell) {
  if (!cell.has_value()) return canonjson::Value();
  if (const auto* b = std::any_cast<bool>(&cell)) return canonjson::Value(*b);
  if (const auto* i = std::any_cast<int64_t>(&cell)) return canonjson::Value(*i);
  if (const auto* d = std::any_cast<double>(&cell)) return canonjson::Value(*d);
  if (const auto* s = std::any_cast<std::string>(&cell)) return canonjson::Value(text::ToValidUTF8(*s));
  auto parsed = jsonrecord::Parse(ostrel::CellJSON(cell));
  if (!parsed) return canonjson::Value();
  return std::move(*parsed);
}

models::DatasetRows toRows(const model::DatasetRows& rows) {
  models::DatasetRows out{.Columns = rows.Columns, .Rows = {}, .Truncated = rows.Truncated};
  out.Rows.reserve(rows.Rows.size());
  for (const auto& row : rows.Rows) {
    std::vector<canonjson::Value> values;
    values.reserve(row.size());
    for (const auto& cell : row) values.push_back(cellValue(cell));
    out.Rows.push_back(std::move(values));
  }
  return out;
}

}  // namespace

std::pair<models::DatasetRows, std::optional<ot::Error>> LabExperiment::QueryDataset(const Context& ctx,
                                                                                     const models::Actor& actor,
                                                                                     const std::string& sql,
                                                                                     int64_t limit) {
  if (limit <= 0) limit = kDefaultQueryRows;
  if (limit > kMaxQueryRows) limit = kMaxQueryRows;
  models::DatasetRows rows;
  ot::Status read = Browse(actor, [&](const Facade& run) {
    return run->ReadDatasetConfined([&](const model::DatasetQuery& query) -> ot::Status {
      OT_ASSIGN_OR_RETURN(auto result, query(ctx, limit, sql, {}));
      rows = toRows(result);
      return {};
    });
  });
  if (!read.ok()) return {models::DatasetRows{}, read.error()};
  return {std::move(rows), std::nullopt};
}

Result<models::DatasetSchema> LabExperiment::DescribeDataset(const Context& ctx, const models::Actor& actor) {
  auto [rows, err] = QueryDataset(ctx, actor, std::string(kDescribeSQL), kMaxQueryRows);
  if (err) return Fail(*err);
  return rows.Schema();
}

ot::Status LabExperiment::CopyDataset(const std::string& destination) {
  // Held until the copy is made: a switch of the live experiment waits for it, and a run let go
  // before the lock is acquired again.
  std::shared_lock<sync::RWMutex> files;
  OT_ASSIGN_OR_RETURN(Facade run, heldRun(files));
  OT_ASSIGN_OR_RETURN(auto stamp, run->CopyDataset(destination));
  (void)stamp;
  return {};
}

}  // namespace ot::labexperiment
