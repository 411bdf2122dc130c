// A normalised dump of a schema's catalog for tests: tables; columns with type, nullability and
// default; constraints with their definitions; indexes with theirs. The schema's name is
// stripped and every list is sorted, so two schemas built the same way dump the same text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "data/pg/backend/database.h"

namespace ot::backend {

inline std::string CatalogDump(Database& db) {
  const Context ctx = Context::Background();
  const std::string& schema = db.Schema();
  std::string out;
  auto section = [&](std::string_view title, std::string_view sql) {
    out += "## " + std::string(title) + "\n";
    auto rows = db.Query(ctx, sql, {schema});
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().message());
    if (!rows.ok()) return;
    for (const Row& row : *rows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += " | ";
        line += row.IsNull(i) ? "NULL" : row.Text(i);
      }
      for (std::string prefix = schema + "."; line.find(prefix) != std::string::npos;) {
        line.erase(line.find(prefix), prefix.size());
      }
      out += line + "\n";
    }
  };
  section("tables",
          "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 ORDER BY table_name COLLATE \"C\"");
  section("columns",
          "SELECT table_name, column_name, data_type, is_nullable, column_default FROM information_schema.columns "
          "WHERE table_schema = $1 ORDER BY table_name COLLATE \"C\", column_name COLLATE \"C\"");
  section("constraints",
          "SELECT c.conrelid::regclass::text, c.conname, pg_get_constraintdef(c.oid) FROM pg_constraint c "
          "JOIN pg_namespace n ON n.oid = c.connamespace WHERE n.nspname = $1 "
          "ORDER BY c.conrelid::regclass::text COLLATE \"C\", c.conname COLLATE \"C\"");
  section("indexes",
          "SELECT tablename, indexname, indexdef FROM pg_indexes WHERE schemaname = $1 "
          "ORDER BY tablename COLLATE \"C\", indexname COLLATE \"C\"");
  return out;
}

}  // namespace ot::backend
