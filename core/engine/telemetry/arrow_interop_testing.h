// Reading Arrow IPC files back with two independent readers, for interoperability tests: the
// npm package apache-arrow (through a node script) and DuckDB (our reader's batches handed over
// through the C data interface). Both print the same CSV form (see testdata/read_logs.cjs).
//
//   const std::string path = WriteArrowFile("event_log.arrow", batches);
//   ExpectGolden(golden, ReadWithDuckDB(path, 20));
//   ExpectGolden(golden, ReadWithApacheArrow(OT_NODE, OT_DEPS_DIR, script, path, 20));
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/arrow/c_data.h"
#include "base/arrow/ipc.h"
#include "base/testing/status_matchers.h"
// After the C data interface: duckdb.h only forward-declares its structs.
#include <duckdb.h>

namespace ot::telemetry::testing {

// Runs a command, returning its exit status and what it printed (stdout and stderr).
inline int RunCommand(const std::string& command, std::string& output) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the batches to an IPC file of that name in the test's temporary folder; returns its path.
inline std::string WriteArrowFile(const std::string& name, const std::vector<arrow::RecordBatchPtr>& batches) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / name).string();
  auto writer = arrow::FileWriter::Open(path, batches.at(0)->schema());
  EXPECT_TRUE(writer.has_value()) << writer.error().message();
  for (const auto& batch : batches) EXPECT_THAT((*writer)->Write(*batch), ot::testing::IsOk());
  EXPECT_THAT((*writer)->Close(), ot::testing::IsOk());
  return path;
}

inline std::string CsvQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The first rows of each batch of the file as DuckDB reads them, in the golden file's CSV form (see
// testdata/read_logs.cjs). Each batch is scanned as a view of its own, in file order.
inline std::string ReadWithDuckDB(const std::string& path, int rows) {
  auto reader = arrow::FileReader::OpenPath(path);
  EXPECT_TRUE(reader.has_value()) << reader.error().message();
  const arrow::Schema& schema = *reader->schema();
  std::string select;
  std::string header;
  for (size_t c = 0; c < schema.num_fields(); ++c) {
    const arrow::Field& f = schema.field(c);
    const std::string col = "\"" + f.name() + "\"";
    std::string expr = col;
    switch (f.type()->id()) {
      case arrow::TypeId::kTimestamp:
        expr = "epoch_us(" + col + ")";
        break;
      case arrow::TypeId::kList:
      case arrow::TypeId::kStruct:
      case arrow::TypeId::kMap:
        expr = "to_json(" + col + ")::VARCHAR";
        break;
      default:
        break;
    }
    select += (c > 0 ? ", " : "") + expr;
    header += (c > 0 ? "," : "") + f.name();
  }

  duckdb_database db = nullptr;
  duckdb_connection conn = nullptr;
  EXPECT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  EXPECT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
  std::string out = header + "\n";
  for (int i = 0; i < reader->num_record_batches(); ++i) {
    auto batch = reader->ReadRecordBatch(i);
    EXPECT_TRUE(batch.has_value()) << batch.error().message();
    ArrowSchema cschema;
    ArrowArray carray;
    duckdb_arrow_stream stream = nullptr;
    arrow::ExportSchema(schema, &cschema);
    arrow::ExportRecordBatch(*batch, &carray);
    EXPECT_EQ(duckdb_arrow_array_scan(conn, "batch", reinterpret_cast<duckdb_arrow_schema>(&cschema),
                                      reinterpret_cast<duckdb_arrow_array>(&carray), &stream),
              DuckDBSuccess);
    duckdb_result result;
    if (duckdb_query(conn, ("SELECT " + select + " FROM batch").c_str(), &result) == DuckDBError) {
      ADD_FAILURE() << duckdb_result_error(&result);
    }
    out += "# batch " + std::to_string(i) + ": " + std::to_string(duckdb_row_count(&result)) + " rows\n";
    for (idx_t r = 0; r < std::min<idx_t>(duckdb_row_count(&result), rows); ++r) {
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        if (c > 0) out += ",";
        if (duckdb_value_is_null(&result, c, r)) continue;
        char* text = duckdb_value_varchar(&result, c, r);
        const arrow::TypeId type = schema.field(c).type()->id();
        const bool quoted = type == arrow::TypeId::kUtf8 || type == arrow::TypeId::kList ||
                            type == arrow::TypeId::kStruct || type == arrow::TypeId::kMap;
        out += quoted ? CsvQuote(text) : std::string(text);
        duckdb_free(text);
      }
      out += "\n";
    }
    duckdb_destroy_result(&result);
    duckdb_destroy_arrow_stream(&stream);
    carray.release(&carray);
    cschema.release(&cschema);
    EXPECT_EQ(duckdb_query(conn, "DROP VIEW batch", nullptr), DuckDBSuccess);
  }
  duckdb_disconnect(&conn);
  duckdb_close(&db);
  return out;
}

// The file as the node script `script` prints it (arguments: deps folder, file, rows).
inline std::string ReadWithApacheArrow(const std::string& node, const std::string& depsDir, const std::string& script,
                                       const std::string& path, int rows) {
  namespace fs = std::filesystem;
  fs::path package = fs::path(depsDir) / "npm" / "apache-arrow" / "node_modules" / "apache-arrow";
  EXPECT_TRUE(fs::exists(node)) << "node is not installed (" << node << "); run scripts/setup";
  EXPECT_TRUE(fs::exists(package)) << "apache-arrow is not installed at " << package << "; run scripts/setup";
  std::string output;
  const std::string command = node + " '" + script + "' '" + depsDir + "' '" + path + "' " + std::to_string(rows);
  EXPECT_EQ(RunCommand(command, output), 0) << output;
  return output;
}

}  // namespace ot::telemetry::testing
