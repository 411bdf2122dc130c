// DuckDB reads record batches handed over through the Arrow C data interface.
//
// duckdb_arrow_array_scan takes one exported batch and its schema and leaves both owned by the
// caller, who releases them once the view is no longer read. (duckdb_arrow_scan over an
// exported stream also works, but that deprecated entry point clears the release callback of
// every schema it fetches from the stream without calling it, which leaks the schema.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/arrow/c_data.h"
#include "base/arrow/test_batches.h"
// After the C data interface: duckdb.h only forward-declares its structs.
#include <duckdb.h>

namespace ot::duckdb {
namespace {

class ArrowScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(duckdb_open(nullptr, &db_), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db_, &conn_), DuckDBSuccess);
  }
  void TearDown() override {
    duckdb_disconnect(&conn_);
    duckdb_close(&db_);
  }

  // Every row of the query as its columns' texts joined by " | ".
  std::vector<std::string> Rows(const char* sql) {
    duckdb_result result;
    std::vector<std::string> rows;
    if (duckdb_query(conn_, sql, &result) == DuckDBError) {
      ADD_FAILURE() << duckdb_result_error(&result);
      duckdb_destroy_result(&result);
      return rows;
    }
    for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
      std::string row;
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        char* text = duckdb_value_varchar(&result, c, r);
        row += (c > 0 ? " | " : "") + std::string(text ? text : "NULL");
        duckdb_free(text);
      }
      rows.push_back(row);
    }
    duckdb_destroy_result(&result);
    return rows;
  }

  duckdb_database db_ = nullptr;
  duckdb_connection conn_ = nullptr;
};

TEST_F(ArrowScan, ReturnsTheRowsOfExportedBatches) {
  auto batches = arrow::testing::AllTypesBatches();
  struct Scan {
    ArrowSchema schema;
    ArrowArray array;
    duckdb_arrow_stream stream = nullptr;
  };
  Scan scans[2];
  for (size_t i = 0; i < 2; ++i) {
    arrow::ExportSchema(*batches[i]->schema(), &scans[i].schema);
    arrow::ExportRecordBatch(batches[i], &scans[i].array);
    std::string view = "batch" + std::to_string(i);
    ASSERT_EQ(duckdb_arrow_array_scan(conn_, view.c_str(), reinterpret_cast<duckdb_arrow_schema>(&scans[i].schema),
                                      reinterpret_cast<duckdb_arrow_array>(&scans[i].array), &scans[i].stream),
              DuckDBSuccess);
  }
  ASSERT_EQ(duckdb_query(conn_, "CREATE VIEW incoming AS SELECT * FROM batch0 UNION ALL SELECT * FROM batch1", nullptr),
            DuckDBSuccess);

  std::vector<std::string> rows = Rows(
      "SELECT turn, flag, i8, i16, i32, u64, f64, \"text\", \"at\", epoch_us(at_utc), \"action\", ints::VARCHAR, "
      "conditions::VARCHAR, "
      "pair::VARCHAR, refs::VARCHAR FROM incoming ORDER BY turn");
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "-9223372036854775808 | true | -128 | -32768 | -2147483648 | 0 | -0.25 |  | "
                "2024-01-02 03:04:05.123456 | -1 | fired | [1, NULL, 3] | "
                "[{'event_name': hungry, 'passed': true, 'failed_field': NULL}, "
                "{'event_name': tired, 'passed': false, 'failed_field': energy}] | {'a': 1, 'b': x} | "
                "{home=h-1, work=NULL}",
                "0 | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | "
                "NULL",
                "3 | true | 3 | 3 | 3 | 3 | 3.5 | row 3 | 1970-01-01 00:00:03 | 3 | died | [3] | [] | "
                "{'a': 3, 'b': p} | {k=3}",
                "4 | false | 4 | 4 | 4 | 4 | 4.5 | row 4 | 1970-01-01 00:00:04 | 4 | fired | [4] | [] | "
                "{'a': 4, 'b': p} | {k=4}",
                "9223372036854775807 | false | 127 | 32767 | 2147483647 | 18446744073709551615 | 1e+300 | "
                "h\xC3\xA9llo, \"w\"\n | 1970-01-01 00:00:00 | 1 | moved | [] | [NULL] | {'a': 2, 'b': NULL} | {}",
            }));
  for (Scan& scan : scans) {
    duckdb_destroy_arrow_stream(&scan.stream);
    scan.array.release(&scan.array);
    scan.schema.release(&scan.schema);
  }
}

}  // namespace
}  // namespace ot::duckdb
