/*
 * Turns a request for export rows into what the dataset's sink is to write: one SQL selection with
 * its bound arguments, or a list of table names. SelectDatasetExport picks the case, and the
 * entity and event cases go through their own selection builders. Those compile the filters before
 * they assemble any SQL, so a refused filter returns as an error with no query built. Names are
 * quoted into the text, while filter values travel in Args.
 */
#include "core/experiment/exports.h"

#include "base/printfmt/printfmt.h"
#include "core/experiment/dataset_reads.h"
#include "core/experiment/errors.h"
#include "core/filesystem/filelayout/names.h"
#include "core/sqlname/sqlname.h"

namespace ot::experiment {

// A SELECT without FROM yields one row, so LIMIT 0 is what leaves just the names and types. The
// span must not be empty, or the select list would be.
std::string emptyLogSQL(std::span<const model::LogColumn> columns) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "CAST(NULL AS " + std::string(columns[i].Type) + ") AS " + sqlname::QuoteColumn(columns[i].Name);
  }
  return sql + " LIMIT 0";
}

Result<DatasetSelection> DatasetInstanceSelection(const model::Config& cfg, const EntityTable& table) {
  if (cfg.GetStateMachine(table.Machine) == nullptr) {
    return Fail(printfmt::Errorf("%w: unknown entity type %q", Error::From(ErrEntityNotFound), table.Machine));
  }
  // Set by compileInstanceWhere, so it may be read only once that call has succeeded.
  const model::StateMachine* machine = nullptr;
  OT_ASSIGN_OR_RETURN(sqlWhere where, compileInstanceWhere(cfg, table.Machine, table.Filters, &machine));
  std::string columns = "*";
  if (!table.IncludeSystem) {
    std::string dropped;
    for (const model::Field& f : machine->Fields) {
      // "ID" is itself a system field but stays, as the row's key and the sort column.
      if (!f.IsSystem || f.Name == "ID") continue;
      if (!dropped.empty()) dropped += ", ";
      dropped += sqlname::SQLString(f.Name);
    }
    // The lambda compares column names as strings, hence literals rather than quoted identifiers.
    // With nothing to drop the "*" stays, since an empty NOT IN list would not parse.
    if (!dropped.empty()) columns = "COLUMNS(lambda c: c NOT IN (" + dropped + "))";
  }
  return DatasetSelection{
      .Name = filelayout::SafeTableName(machine->Name),
      .SQL = "SELECT " + columns + " FROM " + machineTable(machine->Name) + " WHERE " + where.cond + " ORDER BY \"ID\"",
      .Args = std::move(where.args)};
}

Result<DatasetSelection> DatasetEventSelection(const model::Config& cfg, bool event_log_present,
                                               const EventFilters& filters) {
  OT_ASSIGN_OR_RETURN(sqlWhere where, compileEventFilters(cfg, filters));
  // Comes after the filters are compiled, so a bad filter is refused even when there is no log.
  // The compiled arguments are left behind because this SQL has no placeholders.
  if (!event_log_present) return DatasetSelection{.Name = "event_log", .SQL = emptyLogSQL(model::EventLogColumns())};
  return DatasetSelection{.Name = "event_log",
                          .SQL = "SELECT * FROM event_log WHERE " + where.cond + " ORDER BY turn, \"partition\", seq",
                          .Args = std::move(where.args)};
}

Result<DatasetExportSource> SelectDatasetExport(const model::Config& cfg, bool event_log_present,
                                                const ExportRows& rows) {
  if (const auto* t = std::get_if<EntityTable>(&rows)) {
    OT_ASSIGN_OR_RETURN(DatasetSelection s, DatasetInstanceSelection(cfg, *t));
    return DatasetExportSource{.Query = std::move(s)};
  }
  if (const auto* e = std::get_if<EventLogRows>(&rows)) {
    OT_ASSIGN_OR_RETURN(DatasetSelection s, DatasetEventSelection(cfg, event_log_present, e->Filters));
    return DatasetExportSource{.Query = std::move(s)};
  }
  if (const auto* d = std::get_if<DatasetTables>(&rows)) return DatasetExportSource{.Tables = d->Names};
  return Fail("export: no rows to export (got <nil>)");
}

}  // namespace ot::experiment
