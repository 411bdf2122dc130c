// Exports of a dataset: whole tables and views of schema main, or the result of one query, as
// CSV (with a header), Parquet or JSON lines, one file per table named by it and the format.
//
//   auto exported = dataset::Export(ctx, dataset::Opened{ds.get()},
//                                   {.format = "parquet", .source = dataset::Tables{}, .dir = out});
//   // exported.paths: out/edges.parquet, out/event_log.parquet, ... in name order
//   if (exported.failure) ...
//
// All files of one export come from one read transaction (one snapshot). Each file is written by
// DuckDB's COPY to a temporary file beside its target and renamed over it, so the folder never
// shows a half-written file under its final name. Table names become quoted identifiers in the
// SQL, and a name that is not a plain file name ("..", "a/b") fails instead of leaving the folder.
// Thread-safe as Read is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "core/dataset/read.h"
#include "core/duckdb/value.h"

namespace ot::dataset {

// "csv", "parquet" or "jsonl"; other texts fail the export.
using ExportFormat = std::string;
inline constexpr std::string_view kExportCSV = "csv";
inline constexpr std::string_view kExportParquet = "parquet";
inline constexpr std::string_view kExportJSONL = "jsonl";

// The text without surrounding white space and in lower case when it is a format; otherwise
// "unknown format %q: want csv, parquet or jsonl" quoting the text as given.
Result<ExportFormat> ParseExportFormat(std::string_view text);

// Tables and views of schema main by name; empty: all of them. A dataset that never recorded a
// synced turn has no tables to export (ErrNeverSynced).
struct Tables {
  std::vector<std::string> names;
};
// The rows of one query, written to the file `name` + "." + format.
struct Query {
  std::string name;
  std::string sql;
  std::vector<duckdb::Value> args;
};
// monostate (nothing) fails with "no export source".
using ExportSource = std::variant<std::monostate, Tables, Query>;

struct ExportOptions {
  ExportFormat format;
  ExportSource source;
  std::string dir;  // created with its parents when missing
};

// The files written, in order, and the failure that stopped the export; files written before a
// failure stay.
struct ExportResult {
  std::vector<std::string> paths;
  std::optional<Error> failure;
};

// Exports from `from` as `options` say. Failures begin "export: ", except those of Read's own
// session (see read.h); a bad format or an empty folder fails before anything is read.
ExportResult Export(const Context& ctx, const ExportFrom& from, const ExportOptions& options);

// The select list that gives the VARIANT columns in their JSON form under their own names:
// "*", or "* REPLACE (<duckdb::VariantJSON(q)> AS q, ...)", a missing value giving SQL NULL.
std::string AsJSON(const std::vector<std::string>& variant_columns);

}  // namespace ot::dataset
