// The logs of a hand-built run, written to Arrow IPC files, read back by two independent
// readers: the npm package apache-arrow (from the file) and DuckDB (our reader's batches handed
// over through the C data interface). Both must print the rows of the committed golden CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/arrow/c_data.h"
#include "base/arrow/ipc.h"
#include "base/testing/golden.h"
#include "base/testing/status_matchers.h"
#include "core/engine/telemetry/log_samples_testing.h"
// After the C data interface: duckdb.h only forward-declares its structs.
#include <duckdb.h>

namespace ot::telemetry {
namespace {

using ::ot::testing::IsOk;
namespace fs = std::filesystem;

// Rows of each batch in the golden files.
constexpr int kGoldenRows = 20;
// Enough sample rows after the hand-built ones that partition 0's logs fill a second batch.
constexpr int64_t kFiller = 8'200;

// Runs a command, returning its exit status and what it printed (stdout and stderr).
int RunCommand(const std::string& command, std::string& output) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string WriteFile(const std::string& name, const std::vector<arrow::RecordBatchPtr>& batches) {
  const std::string path = (fs::path(::testing::TempDir()) / name).string();
  auto writer = arrow::FileWriter::Open(path, batches.at(0)->schema());
  EXPECT_TRUE(writer.has_value()) << writer.error().message();
  for (const auto& batch : batches) EXPECT_THAT((*writer)->Write(*batch), IsOk());
  EXPECT_THAT((*writer)->Close(), IsOk());
  return path;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The first rows of each batch of the file as DuckDB reads them, in the golden file's CSV form (see
// testdata/read_logs.cjs). Each batch is scanned as a view of its own, in file order.
std::string ReadWithDuckDB(const std::string& path) {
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
    for (idx_t r = 0; r < std::min<idx_t>(duckdb_row_count(&result), kGoldenRows); ++r) {
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        if (c > 0) out += ",";
        if (duckdb_value_is_null(&result, c, r)) continue;
        char* text = duckdb_value_varchar(&result, c, r);
        const arrow::TypeId type = schema.field(c).type()->id();
        const bool quoted = type == arrow::TypeId::kUtf8 || type == arrow::TypeId::kList ||
                            type == arrow::TypeId::kStruct || type == arrow::TypeId::kMap;
        out += quoted ? Quote(text) : std::string(text);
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

std::string ReadWithApacheArrow(const std::string& path) {
  fs::path package = fs::path(OT_DEPS_DIR) / "npm" / "apache-arrow" / "node_modules" / "apache-arrow";
  EXPECT_TRUE(fs::exists(OT_NODE)) << "node is not installed (" << OT_NODE << "); run scripts/setup";
  EXPECT_TRUE(fs::exists(package)) << "apache-arrow is not installed at " << package << "; run scripts/setup";
  std::string output;
  const std::string command = std::string(OT_NODE) + " '" + OT_TESTDATA_DIR + "/read_logs.cjs' '" + OT_DEPS_DIR +
                              "' '" + path + "' " + std::to_string(kGoldenRows);
  EXPECT_EQ(RunCommand(command, output), 0) << output;
  return output;
}

TEST(LogsInterop, ApacheArrowAndDuckDBReadTheSameRows) {
  const testing::WrittenLogs logs = testing::WriteLogs(testing::SampleRun(kFiller));
  // Partition 0 fills one batch and sends the rest at close, then partition 1 sends its one.
  ASSERT_EQ(logs.events.size(), 3u);
  ASSERT_EQ(logs.decisions.size(), 3u);
  const struct {
    std::string name;
    const std::vector<arrow::RecordBatchPtr>& batches;
  } files[] = {{"event_log", logs.events}, {"decision_log", logs.decisions}};
  for (const auto& f : files) {
    const std::string path = WriteFile(f.name + ".arrow", f.batches);
    const std::string golden = std::string(OT_TESTDATA_DIR) + "/" + f.name + ".golden.csv";
    SCOPED_TRACE(f.name);
    ot::testing::ExpectGolden(golden, ReadWithDuckDB(path));
    ot::testing::ExpectGolden(golden, ReadWithApacheArrow(path));
  }
}

}  // namespace
}  // namespace ot::telemetry
