// Setting a writer up: the existing-file check, the scratch catalog, the creation of the
// bookkeeping schema, tables and views, and the loading of the registered tables.
#include <duckdb.h>

#include "base/printfmt/printfmt.h"
#include "core/dataset/writer.h"
#include "core/engine/model/config.h"
#include "core/sqlname/sqlname.h"

namespace ot::dataset {
namespace {

constexpr std::string_view kCatalog = "dataset";
// The throwaway table in which CheckShapes builds each declaration. ColumnsOf looks it up there as
// main and shape_probe, so both spellings have to change together.
constexpr std::string_view kProbe = "ot_scratch.main.shape_probe";

// Exec and Query take no context from their callers; both pass this one, built on first use.
const Context& Never() {
  static const Context ctx = Context::Background();
  return ctx;
}

}  // namespace

// A null and an empty text both come back as an empty string. ColumnsOf relies on this to report a
// table that is not there.
std::string TextOf(const duckdb::Value& value) {
  const auto* text = std::get_if<std::string>(&value.data);
  return text == nullptr ? "" : *text;
}

std::string ScratchView(size_t i) { return "ot_scratch.main.incoming_" + std::to_string(i); }

// A failed BEGIN returns before `apply` runs. A failure of `apply` comes back unchanged when the
// rollback succeeds, and joined with the rollback's own error when it does not.
Status InTransaction(const ExecFn& exec, const std::function<Status()>& apply) {
  if (auto begun = exec("BEGIN TRANSACTION"); !begun.ok()) {
    return Fail(printfmt::Errorf("beginning a transaction: %w", begun.error()));
  }
  if (auto applied = apply(); !applied.ok()) {
    if (auto rolled = exec("ROLLBACK"); !rolled.ok()) {
      return Fail(Error::Join({applied.error(), printfmt::Errorf("rolling back: %w", rolled.error())}));
    }
    return applied;
  }
  // The rollback after a failed COMMIT is only an attempt to leave no transaction open: its result
  // is dropped, and callers see the commit error.
  if (auto committed = exec("COMMIT"); !committed.ok()) {
    (void)exec("ROLLBACK");
    return Fail(printfmt::Errorf("committing: %w", committed.error()));
  }
  return {};
}

std::string InsertSQL(const std::string& full_name, const std::vector<std::string>& variant_columns) {
  std::string select = "SELECT *";
  // REPLACE swaps the listed columns in place and leaves the others to the star. For columns a and
  // b, quoting left out, the text becomes SELECT * REPLACE (CAST(CAST(a AS JSON) AS VARIANT) AS a,
  // CAST(CAST(b AS JSON) AS VARIANT) AS b). Without such columns the whole clause is left out,
  // since empty parentheses would not parse.
  if (!variant_columns.empty()) {
    select += " REPLACE (";
    for (size_t i = 0; i < variant_columns.size(); ++i) {
      std::string c = sqlname::QuoteColumn(variant_columns[i]);
      if (i > 0) select += ", ";
      select += "CAST(CAST(" + c + " AS JSON) AS VARIANT) AS " + c;
    }
    select += ")";
  }
  return "INSERT INTO " + full_name + " BY NAME " + select + " FROM ";
}

// BY NAME lines columns up by name and fills those a table lacks with NULL. The exclusion wraps
// the whole union instead of each table, because DuckDB rejects an EXCLUDE of a column its source
// does not have, and a column may exist in only some of the tables.
std::string ViewQuery(const ViewDef& view) {
  std::string query;
  for (const Table& t : view.union_of) {
    if (!query.empty()) query += " UNION ALL BY NAME ";
    query += "SELECT * FROM " + sqlname::QuoteColumn(t.schema) + "." + sqlname::QuoteColumn(t.name);
  }
  if (view.exclude.empty()) return query;
  std::string excluded;
  for (const std::string& column : view.exclude) {
    if (!excluded.empty()) excluded += ", ";
    excluded += sqlname::QuoteColumn(column);
  }
  return "SELECT * EXCLUDE (" + excluded + ") FROM (" + query + ")";
}

std::string Writer::Qualify(std::string_view schema, std::string_view name) const {
  return sqlname::QuoteColumn(kCatalog) + "." + sqlname::QuoteColumn(schema) + "." + sqlname::QuoteColumn(name);
}

Status Writer::Exec(std::string_view sql, std::span<const duckdb::Value> args) { return db_.Exec(Never(), sql, args); }

Result<duckdb::Rows> Writer::Query(std::string_view sql, std::span<const duckdb::Value> args) {
  return db_.Query(Never(), duckdb::QueryMode::kAsWritten, sql, args);
}

Status Writer::InTx(const std::function<Status()>& apply) {
  return InTransaction([this](std::string_view sql) { return Exec(sql); }, apply);
}

Result<std::unique_ptr<Writer>> Writer::SetUp(duckdb::DB session, const std::string& path, const model::Config& config,
                                              const Options& options, bool existed) {
  std::unique_ptr<Writer> w(new Writer(std::move(session)));
  // Each step runs only if those before it succeeded, and their order matters. An existing file is
  // checked before anything is written to it, the scratch catalog must be the default before
  // Create registers streams under bare names, and LoadTables reads the ot.tables rows that Create
  // has committed.
  Status done;
  if (existed) done = w->CheckExisting(path, config, options);
  if (done.ok()) done = w->UseScratch();
  if (done.ok()) done = w->Create(path, config, options, existed);
  if (done.ok()) done = w->LoadTables(options.tables);
  if (done.ok()) return w;
  Error err = PayloadOf<MismatchError>(done.error()) != nullptr ? done.error()
                                                                : printfmt::Errorf("dataset %s: %w", path, done.error());
  if (auto closed = w->Close(); !closed.ok()) err = Error::Join({err, closed.error()});
  return Fail(err);
}

Status Writer::CheckExisting(const std::string& path, const model::Config& config, const Options& options) {
  const duckdb::Value args[] = {duckdb::Value(std::string(kCatalog)), duckdb::Value("ot")};
  auto found = Query(
      "SELECT count(*) > 0 FROM duckdb_tables()\n\t\tWHERE database_name = ? AND schema_name = ? AND table_name = "
      "'meta'",
      args);
  if (!found) return Fail(printfmt::Errorf("listing the file's tables: %w", found.error()));
  bool has_meta = found->rows.size() == 1 && !found->rows[0].empty() && found->rows[0][0] == duckdb::Value(true);
  // The absent optional stands for a file without the table; a table with no rows reaches
  // CheckMeta as an empty map instead.
  if (!has_meta) return CheckMeta(path, std::nullopt, config, options.include_system_columns, options.flushing);
  auto rows = Query("SELECT key, value FROM " + Qualify("ot", "meta"));
  if (!rows) return Fail(printfmt::Errorf("reading ot.meta: %w", rows.error()));
  std::map<std::string, std::string> meta;
  for (const auto& row : rows->rows) meta[TextOf(row[0])] = TextOf(row[1]);
  return CheckMeta(path, meta, config, options.include_system_columns, options.flushing);
}

// USE needs the catalog attached first. From then on bare names resolve in ot_scratch, so
// statements that create or fill tables of the dataset file need the three-part names of Qualify.
Status Writer::UseScratch() {
  if (auto attached = Exec("ATTACH ':memory:' AS ot_scratch"); !attached.ok()) {
    return Fail(printfmt::Errorf("attaching the scratch catalog: %w", attached.error()));
  }
  if (auto used = Exec("USE ot_scratch"); !used.ok()) {
    return Fail(printfmt::Errorf("using the scratch catalog: %w", used.error()));
  }
  return {};
}

// `registered` counts successes only and bounds the clean-up. If the second of three streams is
// refused, the loop stops with the count at 1, `work` is skipped and only incoming_0 is dropped.
Status Writer::WithViews(const std::vector<Stream*>& streams, const std::function<Status()>& work) {
  size_t registered = 0;
  Status result;
  for (; registered < streams.size(); ++registered) {
    // The bare name lands in the default catalog and has to match the last part of ScratchView,
    // which the readers and the drops below use.
    std::string name = "incoming_" + std::to_string(registered);
    auto done = db_.Raw([&](duckdb_connection conn) -> Status {
      auto* raw = reinterpret_cast<duckdb_arrow_stream>(streams[registered]->raw());
      if (duckdb_arrow_scan(conn, name.c_str(), raw) != DuckDBSuccess) return Fail("the engine refused the stream");
      return {};
    });
    if (!done.ok()) {
      result =
          Fail(printfmt::Errorf("registering stream %d as a view: %w", static_cast<int64_t>(registered), done.error()));
      break;
    }
  }
  if (result.ok()) result = work();
  // The views are dropped whether or not `work` succeeded, because they must not outlive the
  // streams. A lone failure is returned without joining, so a mismatch found by `work` reaches
  // SetUp as it was raised.
  std::vector<Error> failures;
  if (!result.ok()) failures.push_back(result.error());
  for (size_t i = 0; i < registered; ++i) {
    if (auto dropped = Exec("DROP VIEW IF EXISTS " + ScratchView(i)); !dropped.ok()) {
      failures.push_back(printfmt::Errorf("dropping view %s: %w", "incoming_" + std::to_string(i), dropped.error()));
    }
  }
  // The registrations end with the streams, which the caller owns and frees after this.
  if (failures.empty()) return {};
  if (failures.size() == 1) return Fail(failures[0]);
  return Fail(Error::Join(std::move(failures)));
}

// The streams made here carry a schema and no batches; they let DuckDB itself map the Arrow types
// to column types. `owned` keeps them alive until WithViews has returned, while `streams` only
// borrows them.
Status Writer::Create(const std::string& path, const model::Config& config, const Options& options, bool existed) {
  std::vector<std::unique_ptr<Stream>> owned;
  std::vector<Stream*> streams;
  std::map<Table, std::string> from;
  for (const TableDef& def : options.tables) {
    const auto* arrow_columns = std::get_if<ArrowColumns>(&def.columns);
    if (arrow_columns == nullptr) continue;
    auto stream = MakeStream(arrow_columns->schema, {});
    if (!stream) return Fail(printfmt::Errorf("creating %s: %w", def.table.String(), stream.error()));
    // Taken before the push, the size is the index this stream is about to get. With one Declared
    // table followed by two Arrow ones, the Arrow tables map to incoming_0 and incoming_1.
    from[def.table] = ScratchView(streams.size());
    streams.push_back(stream->get());
    owned.push_back(std::move(*stream));
  }
  return WithViews(streams, [&]() -> Status {
    // Both checks run before the transaction, so a mismatch leaves the file's tables untouched.
    // They also have to stay outside it: the shape probe writes to ot_scratch and CreateAll to
    // dataset, and DuckDB lets one transaction write to only one attached database.
    if (existed) {
      OT_RETURN_IF_ERROR(CheckKinds(path, options));
      OT_RETURN_IF_ERROR(CheckShapes(path, options.tables, from));
    }
    return InTx([&] { return CreateAll(config, options, existed, from); });
  });
}

Status Writer::CheckKinds(const std::string& path, const Options& options) {
  // The placeholders are positional, so the catalog and schema are bound once for each half of the
  // union.
  const duckdb::Value args[] = {duckdb::Value("dataset"), duckdb::Value("main"), duckdb::Value("dataset"),
                                duckdb::Value("main")};
  auto rows = Query(
      "SELECT table_name, 'table' FROM duckdb_tables() WHERE database_name = ? AND schema_name = ?\n\t\t"
      "UNION ALL SELECT view_name, 'view' FROM duckdb_views() WHERE database_name = ? AND schema_name = ? AND NOT "
      "internal",
      args);
  if (!rows) return Fail(printfmt::Errorf("listing the file's tables and views: %w", rows.error()));
  std::map<std::string, std::string> kinds;
  for (const auto& row : rows->rows) kinds[TextOf(row[0])] = TextOf(row[1]);
  auto check = [&](const Table& t, std::string_view want) -> Status {
    if (t.schema != "main") return {};
    auto found = kinds.find(t.name);
    // A name the file does not have passes, since CreateAll will create it. Only a name already
    // held by the other kind is a mismatch.
    if (found != kinds.end() && found->second != want) {
      return Fail(Mismatch({path, "kind of " + t.String(), found->second, std::string(want)}));
    }
    return {};
  };
  for (const TableDef& def : options.tables) OT_RETURN_IF_ERROR(check(def.table, "table"));
  for (const ViewDef& def : options.views) OT_RETURN_IF_ERROR(check(def.view, "view"));
  return {};
}

// Compares what the engine reports for the file's table with what it reports for a probe built
// from the declaration, so type aliases do not matter: a column declared as INT8 reads back as
// BIGINT on both sides. Column order counts, because the two lists are compared as text. NOT NULL
// is not part of that text.
Status Writer::CheckShapes(const std::string& path, const std::vector<TableDef>& tables,
                           const std::map<Table, std::string>& from) {
  for (const TableDef& def : tables) {
    OT_ASSIGN_OR_RETURN(std::string found, ColumnsOf(kCatalog, def.table));
    // The table is not in the file yet, so there is no shape to compare.
    if (found.empty()) continue;
    auto view = from.find(def.table);
    auto created = CreateTableAs(std::string(kProbe), def, view == from.end() ? "" : view->second);
    if (!created.ok()) return Fail(printfmt::Errorf("declaring %s: %w", def.table.String(), created.error()));
    auto probe = ColumnsOf("ot_scratch", Table{"main", "shape_probe"});
    // The drop comes before `probe` is examined, because a leftover table would make the CREATE
    // TABLE of the next declaration fail.
    if (auto dropped = Exec("DROP TABLE " + std::string(kProbe)); !dropped.ok()) {
      Error drop = printfmt::Errorf("dropping the shape probe: %w", dropped.error());
      return Fail(probe ? drop : Error::Join({probe.error(), drop}));
    }
    if (!probe) return Fail(probe.error());
    if (found != *probe) return Fail(Mismatch({path, "columns of " + def.table.String(), found, *probe}));
  }
  return {};
}

// Gives text such as "turn BIGINT, text VARCHAR" in column order. Without a GROUP BY the aggregate
// yields one row even when nothing matches; its value is then NULL, which becomes the empty string
// that CheckShapes takes for a missing table.
Result<std::string> Writer::ColumnsOf(std::string_view catalog, const Table& table) {
  const duckdb::Value args[] = {duckdb::Value(std::string(catalog)), duckdb::Value(table.schema),
                                duckdb::Value(table.name)};
  auto rows = Query(
      "SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY column_index)\n\t\t"
      "FROM duckdb_columns() WHERE database_name = ? AND schema_name = ? AND table_name = ?",
      args);
  if (!rows) return Fail(printfmt::Errorf("reading the columns of %s: %w", table.String(), rows.error()));
  if (rows->rows.empty() || rows->rows[0].empty()) return std::string();
  return TextOf(rows->rows[0][0]);
}

Status Writer::CreateTableAs(const std::string& name, const TableDef& def, const std::string& view) {
  if (std::holds_alternative<ArrowColumns>(def.columns)) {
    // LIMIT 0 takes the column names and types from the view but no rows. `view` must be filled in
    // for an Arrow source, while a Declared one ignores it.
    return Exec("CREATE TABLE " + name + " AS SELECT * FROM " + view + " LIMIT 0");
  }
  return Exec("CREATE TABLE " + name + " (" + ColumnList(std::get<Declared>(def.columns).columns) + ")");
}

Status Writer::CreateAll(const model::Config& config, const Options& options, bool existed,
                         const std::map<Table, std::string>& from) {
  auto qualify = [this](std::string_view schema, std::string_view name) { return Qualify(schema, name); };
  for (const Statement& s : LayoutStatements(std::string(kCatalog) + ".ot", qualify)) {
    if (auto done = Exec(s.sql, s.args); !done.ok()) {
      return Fail(printfmt::Errorf("creating the ot schema: %w", done.error()));
    }
  }
  // An existing file keeps the values that CheckExisting has already compared with this
  // configuration.
  if (!existed) {
    for (const auto& [key, value] : MetadataValues(config, options.include_system_columns, options.flushing)) {
      const duckdb::Value args[] = {duckdb::Value(key), duckdb::Value(value)};
      if (auto done = Exec("INSERT INTO " + Qualify("ot", "meta") + " VALUES (?, ?)", args); !done.ok()) {
        return Fail(printfmt::Errorf("writing ot.meta: %w", done.error()));
      }
    }
  }
  for (const TableDef& def : options.tables) {
    std::string name = Qualify(def.table.schema, def.table.name);
    Status created;
    if (std::holds_alternative<ArrowColumns>(def.columns)) {
      // The name is pasted right after CREATE TABLE, so the IF NOT EXISTS can travel in front of
      // it. The lookup with `at` cannot miss, since Create adds an entry for each Arrow table.
      created = CreateTableAs("IF NOT EXISTS " + name, def, from.at(def.table));
    } else {
      created =
          Exec("CREATE TABLE IF NOT EXISTS " + name + " (" + ColumnList(std::get<Declared>(def.columns).columns) + ")");
    }
    if (!created.ok()) return Fail(printfmt::Errorf("creating %s: %w", def.table.String(), created.error()));
    duckdb::Value turn;
    // Without a turn column the default Value is bound, not an empty text.
    if (!def.turn_column.empty()) turn = duckdb::Value(def.turn_column);
    const duckdb::Value args[] = {duckdb::Value(def.table.schema), duckdb::Value(def.table.name), turn};
    // Reopening a file overwrites the registrations of the tables declared now. Rows of tables
    // declared only by an earlier open stay, and LoadTables registers those too.
    if (auto done = Exec("INSERT OR REPLACE INTO " + Qualify("ot", "tables") + " VALUES (?, ?, ?)", args); !done.ok()) {
      return Fail(printfmt::Errorf("registering %s: %w", def.table.String(), done.error()));
    }
  }
  // Views come after the tables because their queries select from them. OR REPLACE makes a changed
  // definition take effect on an existing file.
  for (const ViewDef& def : options.views) {
    std::string sql = "CREATE OR REPLACE VIEW " + Qualify(def.view.schema, def.view.name) + " AS " + ViewQuery(def);
    if (auto done = Exec(sql); !done.ok()) {
      return Fail(printfmt::Errorf("creating view %s: %w", def.view.String(), done.error()));
    }
  }
  return {};
}

Status Writer::LoadTables(const std::vector<TableDef>& tables) {
  const duckdb::Value catalog[] = {duckdb::Value(std::string(kCatalog))};
  auto columns = Query(
      "SELECT schema_name, table_name, column_name, data_type = 'VARIANT' FROM duckdb_columns()\n\t\t"
      "WHERE database_name = ?\n\t\tORDER BY schema_name, table_name, column_index",
      catalog);
  if (!columns) return Fail(printfmt::Errorf("reading the tables' columns: %w", columns.error()));
  struct ColumnSet {
    std::set<std::string> names;
    std::vector<std::string> variants;
  };
  std::map<Table, ColumnSet> sets;
  for (const auto& row : columns->rows) {
    ColumnSet& set = sets[Table{TextOf(row[0]), TextOf(row[1])}];
    std::string name = TextOf(row[2]);
    // Names for the column check are stored in lower case, while the VARIANT list keeps the file's
    // spelling for use in the insert statement.
    set.names.insert(LowerCase(name));
    if (row[3] == duckdb::Value(true)) set.variants.push_back(name);
  }
  auto registered = Query("SELECT schema_name, table_name, turn_column FROM " + Qualify("ot", "tables"));
  if (!registered) return Fail(printfmt::Errorf("reading ot.tables: %w", registered.error()));
  // Alignment is not stored in the file: it comes from this open's declarations, so a table
  // registered only by an earlier open gets no entry here.
  for (const TableDef& def : tables) aligned_[def.table] = def.align_inserts;
  // The registrations decide which tables the writer knows. The column query also returns the
  // bookkeeping tables, but their sets stay unused unless ot.tables lists them.
  for (const auto& row : registered->rows) {
    Table t{TextOf(row[0]), TextOf(row[1])};
    ColumnSet& set = sets[t];
    state_.Register(t, TableInfo{TextOf(row[2]), set.names});
    inserts_[t] = InsertSQL(Qualify(t.schema, t.name), set.variants);
  }
  return {};
}

}  // namespace ot::dataset
