/*
 * Writes a dataset's tables, or the rows of one caller's query, as files of a single format in a
 * folder. Export checks the options and obtains a read session; WriteExport then asks ExportFiles
 * for the list of names and queries and runs a COPY for each. Table queries are built here from
 * the catalog and run on that session, while a caller's query goes through a confined one.
 * Finished paths are collected as the work proceeds, so a failure part way still reports the files
 * already written.
 */
#include "core/dataset/export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/printfmt/printfmt.h"
#include "core/dataset/dataset.h"
#include "core/dataset/export_plan.h"
#include "core/duckdb/confined.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "core/sqlname/sqlname.h"

namespace ot::dataset {
namespace {

// Kept as text because the values of ot.meta are compared as text.
constexpr std::string_view kSchemaVersion = "1";

// One output file: its base name and the query that produces its rows. A caller's query runs
// confined; a table's is ours and runs on the read session.
struct ExportFile {
  // Without folder or extension; WriteExport checks it and adds both.
  std::string name;
  std::string sql;
  std::vector<duckdb::Value> args;
  bool confined = false;
};

// The options clause of COPY for each format; "json" writes one object per line.
std::string_view CopyOptions(std::string_view format) {
  // The formats listed here are the ones accepted anywhere in the export: KnownFormat takes the
  // empty result at the end as "unknown", so a new format needs a non-empty clause.
  if (format == kExportCSV) return "(FORMAT csv, HEADER true)";
  if (format == kExportParquet) return "(FORMAT parquet)";
  if (format == kExportJSONL) return "(FORMAT json)";
  return "";
}

bool KnownFormat(std::string_view format) { return !CopyOptions(format).empty(); }

// Handles text and 64-bit integers, so 42 becomes "42". Other types, null included, give an empty
// string, which callers cannot tell from empty text.
std::string Text(const duckdb::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value.data)) return *text;
  if (const auto* number = std::get_if<int64_t>(&value.data)) return std::to_string(*number);
  return "";
}

// Creates the folder and its missing parents with mode 0755 (before the umask).
Status MakeFolder(const std::string& path) {
  // Makes one folder per slash: "out/a/b" gives "out", "out/a" and "out/a/b". The search starts at
  // index 1 so that the leading slash of an absolute path does not yield an empty prefix. Folders
  // that exist already are passed over.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(printfmt::Errorf("mkdir %s: %s", prefix, std::strerror(errno)));
    }
    if (end == std::string::npos) break;
  }
  struct stat info {};
  // mkdir also reports EEXIST when a regular file has the name, so the final path is checked to be
  // a folder.
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Fail(printfmt::Errorf("mkdir %s: not a directory", path));
  }
  return {};
}

// Doubles as the test that the file is a dataset: a failed query on ot.meta is reported as "not a
// dataset file", with the cause attached.
Result<std::map<std::string, std::string>> DatasetMeta(const Context& ctx, duckdb::DB& db, const std::string& label) {
  auto rows = db.Query(ctx, duckdb::QueryMode::kAsWritten,
                       "SELECT key, value FROM " + sqlname::QuoteColumn("dataset") + ".ot.meta");
  if (!rows) return Fail(printfmt::Errorf("%s is not a dataset file (no readable ot.meta): %w", label, rows.error()));
  std::map<std::string, std::string> meta;
  for (const auto& row : rows->rows) meta[Text(row[0])] = Text(row[1]);
  // A missing key reads as empty text here and is refused like a wrong version.
  if (meta["schema_version"] != kSchemaVersion) {
    return Fail(printfmt::Errorf("dataset %s has no schema_version %s", label, kSchemaVersion));
  }
  return meta;
}

// Tables and views share one sorted list, so both can be exported by name. The engine's built-in
// views are left out by NOT internal.
Result<std::vector<std::string>> MainTables(const Context& ctx, duckdb::DB& db, const std::string& label) {
  auto rows = db.Query(ctx, duckdb::QueryMode::kAsWritten,
                       "SELECT table_name AS name FROM duckdb_tables()\n"
                       "\t\tWHERE database_name = current_database() AND schema_name = 'main'\n"
                       "\t\tUNION ALL SELECT view_name FROM duckdb_views()\n"
                       "\t\tWHERE database_name = current_database() AND schema_name = 'main' AND NOT internal\n"
                       "\t\tORDER BY name");
  if (!rows) return Fail(printfmt::Errorf("listing the tables of %s: %w", label, rows.error()));
  std::vector<std::string> names;
  for (const auto& row : rows->rows) names.push_back(Text(row[0]));
  return names;
}

// Groups the columns by relation in their declared order. The left join tells tables from views: a
// view's columns find no partner in duckdb_tables(), so the third result column is false for them.
Result<std::map<std::string, RelationColumns>> MainColumns(const Context& ctx, duckdb::DB& db,
                                                           const std::string& label) {
  auto rows =
      db.Query(ctx, duckdb::QueryMode::kAsWritten,
               "SELECT c.table_name, c.column_name, t.table_name IS NOT NULL, c.data_type = 'VARIANT'\n"
               "\t\tFROM duckdb_columns() c\n"
               "\t\tLEFT JOIN duckdb_tables() t ON t.database_name = c.database_name AND t.schema_name = c.schema_name "
               "AND t.table_name = c.table_name\n"
               "\t\tWHERE c.database_name = current_database() AND c.schema_name = 'main'\n"
               "\t\tORDER BY c.table_name, c.column_index");
  if (!rows) return Fail(printfmt::Errorf("listing the columns of %s: %w", label, rows.error()));
  std::map<std::string, RelationColumns> relations;
  for (const auto& row : rows->rows) {
    RelationColumns& relation = relations[Text(row[0])];
    std::string column = Text(row[1]);
    relation.table = std::get<bool>(row[2].data);
    // The name is copied into the variant list before the line below moves it away; swapping the
    // two would push an emptied string.
    if (std::get<bool>(row[3].data)) relation.variants.push_back(column);
    relation.columns.push_back(std::move(column));
  }
  return relations;
}

// The metadata is read for both kinds of source, so a file that is no dataset is refused in either
// case. A synced turn is demanded for tables alone; a caller's query also runs on a dataset that
// was never synced.
Result<std::vector<ExportFile>> ExportFiles(const Context& ctx, duckdb::DB& db, const std::string& label,
                                            const ExportSource& source) {
  OT_ASSIGN_OR_RETURN(auto meta, DatasetMeta(ctx, db, label));
  if (const auto* query = std::get_if<Query>(&source))
    return std::vector<ExportFile>{{query->name, query->sql, query->args, true}};
  const auto* tables = std::get_if<Tables>(&source);
  if (tables == nullptr) return Fail("no export source (got <nil>)");
  if (!meta.contains("synced_turn")) {
    return Fail(printfmt::Errorf("dataset %s (ot.meta has no %s): %w", label, "synced_turn", Error::From(ErrNeverSynced)));
  }
  OT_ASSIGN_OR_RETURN(auto all, MainTables(ctx, db, label));
  OT_ASSIGN_OR_RETURN(auto selected, SelectTables(all, tables->names));
  OT_ASSIGN_OR_RETURN(auto relations, MainColumns(ctx, db, label));
  std::vector<ExportFile> files;
  for (const std::string& name : selected) {
    const RelationColumns& relation = relations[name];
    // A table "herd" without VARIANT columns gives SELECT * FROM dataset.main.herd, with each part
    // of the name quoted, followed by the ordering chosen for its columns.
    files.push_back({name,
                     "SELECT " + AsJSON(relation.variants) + " FROM " + sqlname::QuoteColumn("dataset") + "." +
                         sqlname::QuoteColumn("main") + "." + sqlname::QuoteColumn(name) +
                         OrderBy(ExportOrder(relation)),
                     {},
                     false});
  }
  return files;
}

// Writes every file of the export in order; stops at the first failure.
Status WriteExport(const Context& ctx, duckdb::DB& db, const std::string& label, const ExportOptions& options,
                   std::vector<std::string>& written) {
  // The list is complete before the folder is made, so a refused source or an unknown table leaves
  // no empty folder behind.
  auto files = ExportFiles(ctx, db, label, options.source);
  if (!files) return Fail(printfmt::Errorf("export: %w", files.error()));
  if (auto made = MakeFolder(options.dir); !made.ok()) return Fail(printfmt::Errorf("export: %w", made.error()));
  for (const ExportFile& file : *files) {
    // The name becomes part of a path and may come from a caller or from a table, so it is checked
    // before it is joined to the folder. Files written earlier in the loop stay.
    if (!PlainFileName(file.name)) return Fail(printfmt::Errorf("export: %q does not name a file", file.name));
    std::string target = options.dir + "/" + file.name + "." + options.format;
    // The COPY must write to `partial`, the path handed in by WriteFileAtomic, and not to
    // `target`.
    auto wrote = fsutil::WriteFileAtomic(target, [&](const std::string& partial) -> Status {
      std::string copy_options(CopyOptions(options.format));
      if (file.confined) {
        // The caller's text runs in a confined session over the file, which reaches no other
        // file; its rows are written by a COPY whose text is ours alone.
        duckdb::QuerySpec spec = ConfinedSpec(label, 0, file.sql, file.args);
        spec.guard.timeout = std::chrono::nanoseconds(0);  // a whole export may take long
        spec.guard.max_bytes = 0;                          // the rows stream to the file
        return duckdb::CopyQuery(ctx, spec, partial, copy_options);
      }
      return db.Exec(ctx, "COPY (" + file.sql + ") TO " + sqlname::SQLString(partial) + " " + copy_options, file.args);
    });
    if (!wrote.ok()) return Fail(printfmt::Errorf("export: %s: %w", file.name, wrote.error()));
    // Reached only after a successful write, so the list holds no path of a failed file.
    written.push_back(std::move(target));
  }
  return {};
}

}  // namespace

// Ignores surrounding white space and letter case: for "  CSV\n" the first and last kept positions
// are 2 and 4, which gives "csv". Blank text leaves the format empty and is refused. The error
// quotes the text as it was given.
Result<ExportFormat> ParseExportFormat(std::string_view text) {
  std::string format;
  size_t first = text.find_first_not_of(" \t\n\r\v\f");
  size_t last = text.find_last_not_of(" \t\n\r\v\f");
  if (first != std::string_view::npos) format = std::string(text.substr(first, last - first + 1));
  // The parameter is an unsigned char because tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!KnownFormat(format)) return Fail(printfmt::Errorf("unknown format %q: want csv, parquet or jsonl", text));
  return format;
}

// REPLACE swaps the expression in while the column keeps its name and position, so the file has
// the columns of the table. For columns a and b the list reads * REPLACE (x AS a, y AS b), where x
// and y are their JSON conversions. With no such column a plain * is returned, since REPLACE needs
// at least one entry.
std::string AsJSON(const std::vector<std::string>& variant_columns) {
  if (variant_columns.empty()) return "*";
  std::string list = "* REPLACE (";
  for (size_t i = 0; i < variant_columns.size(); ++i) {
    std::string q = sqlname::QuoteColumn(variant_columns[i]);
    if (i > 0) list += ", ";
    list += duckdb::VariantJSON(q) + " AS " + q;
  }
  return list + ")";
}

ExportResult Export(const Context& ctx, const ExportFrom& from, const ExportOptions& options) {
  ExportResult result;
  // Matched exactly as given; trimming and lowercasing are done by ParseExportFormat, not here.
  if (!KnownFormat(options.format)) {
    result.failure = printfmt::Errorf("export: unknown format %q: want csv, parquet or jsonl", options.format);
    return result;
  }
  if (options.dir.empty()) {
    result.failure = Error::New("export: no output directory");
    return result;
  }
  // The paths go straight into the result, so they survive when the call returns an error and the
  // caller sees both.
  auto read = Read(ctx, from, [&](duckdb::DB& db, const std::string& label) {
    return WriteExport(ctx, db, label, options, result.paths);
  });
  if (!read.ok()) result.failure = read.error();
  return result;
}

}  // namespace ot::dataset
