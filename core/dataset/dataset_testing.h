// Helpers of the package's tests: a compiled config, a scratch folder, batches of simple
// schemas, and queries through a dataset's own reader session.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/arrow/record_batch.h"
#include "core/dataset/dataset.h"
#include "core/engine/model/config.h"

namespace ot::dataset::testing {

inline model::Config TestConfig(std::string fingerprint = "0123456789abcdef") {
  model::Config config;
  config.Name = "herd";
  config.ConfigFingerprint = std::move(fingerprint);
  return config;
}

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ot-dataset-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Columns (turn BIGINT, v BIGINT) declared by hand.
inline TableDef TurnTable(std::string schema, std::string name, bool aligned = false) {
  return TableDef{.table = {std::move(schema), std::move(name)},
                  .columns = Declared{{{"turn", "BIGINT", true}, {"v", "BIGINT", false}}},
                  .turn_column = "turn",
                  .align_inserts = aligned};
}

inline arrow::SchemaPtr TurnSchema(const std::string& turn = "turn", const std::string& v = "v") {
  return arrow::Schema::Make(
      {arrow::Field(turn, arrow::DataType::Int64(), false), arrow::Field(v, arrow::DataType::Int64())});
}

// `rows` rows: turn `turn` and v counting up from `first`.
inline arrow::RecordBatchPtr TurnBatch(int64_t turn, int64_t rows, int64_t first = 0,
                                       arrow::SchemaPtr schema = TurnSchema()) {
  arrow::RecordBatchBuilder b(schema);
  b.Reserve(rows);
  auto& turns = b.field_as<arrow::Int64Builder>(0);
  auto& values = b.field_as<arrow::Int64Builder>(1);
  for (int64_t i = 0; i < rows; ++i) {
    turns.Append(turn);
    values.Append(first + i);
  }
  auto batch = b.Flush();
  EXPECT_TRUE(batch.has_value());
  return *batch;
}

// The rows of a query through a reader session of the dataset.
inline duckdb::Rows Query(Dataset& ds, const std::string& sql) {
  auto db = ds.Reader(Context::Background());
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
  if (!db) return {};
  auto rows = db->Query(Context::Background(), duckdb::QueryMode::kAsWritten, sql);
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message());
  return rows ? *rows : duckdb::Rows{};
}

// The first value of a query, as an integer (-1 when it is not one).
inline int64_t Scalar(Dataset& ds, const std::string& sql) {
  duckdb::Rows rows = Query(ds, sql);
  if (rows.rows.empty()) return -1;
  const auto* v = std::get_if<int64_t>(&rows.rows[0][0].data);
  return v == nullptr ? -1 : *v;
}

inline std::string Message(const Error& err) { return err.message(); }

}  // namespace ot::dataset::testing
