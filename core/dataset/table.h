// Declarations of a result dataset: its tables and views, the check of those declarations, the
// stamp of a dataset file and the failure of a file that does not match what an open asks for.
//
//   TableDef log{.table = {"main", "event_log"}, .columns = Declared{{{"turn", "BIGINT", true}}},
//                .turn_column = "turn"};
//   OT_RETURN_IF_ERROR(ValidateDefs({log}, {}));   // every failure, joined
//
// Pure values and functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/arrow/type.h"
#include "base/errors/error.h"

namespace ot::dataset {

// A table or view of the dataset; String gives "schema.name", the form every message prints.
struct Table {
  std::string schema;  // "main" or "ot"
  std::string name;
  std::string String() const { return schema + "." + name; }
  auto operator<=>(const Table&) const = default;
};

struct Column {
  std::string name;
  std::string type;  // a DuckDB type as written in SQL: "BIGINT", "VARCHAR", "MAP(VARCHAR, VARCHAR)"
  bool not_null = false;
};

// Columns written out one by one.
struct Declared {
  std::vector<Column> columns;
};
// Columns taken from an Arrow schema: its field names, with the types DuckDB maps them to.
struct ArrowColumns {
  arrow::SchemaPtr schema;
};
using ColumnSource = std::variant<Declared, ArrowColumns>;

struct TableDef {
  Table table;
  ColumnSource columns;
  std::string turn_column;     // empty: no turn column; truncation deletes rows by it
  bool align_inserts = false;  // hold appended rows until whole aligned blocks are ready
};

// A view over the union (by column name) of some tables, with some columns left out.
struct ViewDef {
  Table view;
  std::vector<Table> union_of;
  std::vector<std::string> exclude;
};

// Size and modification time (nanoseconds since the epoch) of a dataset file and of its
// write-ahead log (both 0 when there is none).
struct FileStamp {
  int64_t size = 0;
  int64_t mod_time = 0;
  int64_t wal_size = 0;
  int64_t wal_mod_time = 0;
  bool operator==(const FileStamp&) const = default;
};

// An existing file whose bookkeeping or shape differs from what the open asks for.
struct MismatchError {
  std::string path;
  std::string key;    // which property
  std::string found;  // the file's value; empty when absent
  std::string want;
  std::string Error() const;
};
Error Mismatch(MismatchError mismatch);

// The file is no dataset: it has no ot.meta table.
inline constexpr Sentinel ErrNotDataset{"not a dataset file (it has no ot.meta table)"};

// The four bookkeeping tables of schema ot.
bool IsBookkeeping(const Table& table);

// The column list of a CREATE TABLE: `name TYPE[ NOT NULL]`, names quoted, joined by ", ".
std::string ColumnList(const std::vector<Column>& columns);

// The column names of a source, or why it is unusable.
Result<std::set<std::string>> ColumnNames(const ColumnSource& source);

// A name that is one file name inside a folder: not empty, not "..", no separators (so neither
// absolute nor leaving the folder), and no NUL, which would cut the path short.
bool PlainFileName(std::string_view name);

// Checks every table and view declaration; all failures joined, one per line. Besides the
// schema and column rules, a relation's name must be a plain file name (exports write it as
// one) and may not differ from another's of its schema only in case (the engine ignores case).
Status ValidateDefs(const std::vector<TableDef>& tables, const std::vector<ViewDef>& views);

// The stamp of the file at `path` and of its ".wal".
Result<FileStamp> StampFile(const std::string& path);

}  // namespace ot::dataset
