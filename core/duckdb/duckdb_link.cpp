/*
 * Opens a throwaway in-memory database, asks it for its version and tears everything down in
 * reverse order. A failed open or connect returns early, and a failed query still passes through
 * the common cleanup.
 */
#include "core/duckdb/duckdb_link.h"

#include <duckdb.h>

namespace ot::duckdb {

Result<std::string> LibraryVersion() {
  duckdb_database db = nullptr;
  duckdb_connection conn = nullptr;
  if (duckdb_open(nullptr, &db) == DuckDBError) return Fail("duckdb: opening an in-memory database failed");
  if (duckdb_connect(db, &conn) == DuckDBError) {
    duckdb_close(&db);
    return Fail("duckdb: connecting failed");
  }
  duckdb_result result;
  Result<std::string> out = Fail("duckdb: pragma_version() returned no row");
  if (duckdb_query(conn, "SELECT library_version FROM pragma_version()", &result) == DuckDBError) {
    out = Fail(std::string("duckdb: ") + duckdb_result_error(&result));
  } else if (duckdb_row_count(&result) > 0) {
    char* text = duckdb_value_varchar(&result, 0, 0);
    if (text != nullptr) {
      out = std::string(text);
      duckdb_free(text);
    }
  }
  // Needed after a failed query too, because the result then owns the error text copied above.
  duckdb_destroy_result(&result);
  duckdb_disconnect(&conn);
  duckdb_close(&db);
  return out;
}

}  // namespace ot::duckdb
