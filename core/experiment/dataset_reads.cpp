/*
 * Turns rows of a machine's result table into display values, as a page of instances or as one
 * entity. Both reads first resolve the machine against the configuration, and an unknown machine,
 * a bad filter or an id that does not parse is refused before any SQL runs. The page read counts
 * the matches and then fetches one window of them with the same condition and arguments; the
 * entity read looks up one row by its number. Both send rows through instanceFields, so a list and
 * a detail view show a value alike.
 */
#include "core/experiment/dataset_reads.h"

#include "base/context/context.h"
#include "base/printfmt/printfmt.h"
#include "core/duckdb/value.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/timing.h"
#include "core/experiment/errors.h"
#include "core/experiment/filter_resolve.h"
#include "core/experiment/run_dataset.h"
#include "core/filesystem/filelayout/names.h"
#include "core/sqlname/sqlname.h"

namespace ot::experiment {

std::pair<int64_t, int64_t> pageWindow(int64_t from, int64_t limit) {
  if (limit <= 0) limit = DefaultPageLimit;
  if (limit > MaxPageLimit) limit = MaxPageLimit;
  // The start has no upper bound: an offset past the last row gives an empty page, not an error.
  if (from < 0) from = 0;
  return {from, limit};
}

// A table name cannot be bound as an argument, so it goes into the SQL text; it is therefore built
// here from the machine's name and quoted.
std::string machineTable(std::string_view machine) {
  return "main." + sqlname::QuoteColumn(filelayout::SafeTableName(machine));
}

std::string formatDatasetTime(const model::Config& cfg, int64_t unix_seconds) {
  model::TimePoint t{.Seconds = std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))};
  // Only the offset changes, not the instant: 1714521600 prints as 2024-05-01T00:00:00Z, or as
  // 2024-05-01T02:00:00+02:00 when the start time has that offset.
  if (cfg.Timing) t.Offset = cfg.Timing->StartTime.Offset;
  return model::FormatRFC3339(t);
}

std::map<std::string, std::any> instanceFields(const model::Config& cfg, const model::StateMachine& machine,
                                               const std::vector<std::string>& columns,
                                               const std::vector<std::any>& row, bool include_system) {
  std::map<std::string, std::string, std::less<>> refTarget;  // column -> target machine name
  for (const model::ReferenceSlot& slot : machine.ReferenceSlots) {
    // A slot whose index names no machine gets no entry, so its column is handled below like any
    // other column.
    if (slot.EntityIdx >= 0 && static_cast<size_t>(slot.EntityIdx) < cfg.StateMachines.size()) {
      refTarget[slot.Name + "_id"] = cfg.StateMachines[static_cast<size_t>(slot.EntityIdx)].Name;
    }
  }
  std::map<std::string, std::any> out;
  if (include_system) out["StateMachine"] = machine.Name;
  // Stops at the shorter of the two lists; columns without a value are left out of the result
  // rather than shown as empty.
  for (size_t i = 0; i < columns.size() && i < row.size(); ++i) {
    const std::string& col = columns[i];
    const std::any& value = row[i];
    if (auto ref = refTarget.find(col); ref != refTarget.end()) {
      // The pointer form of any_cast gives null for an empty value or another type, so a null
      // reference becomes an empty text and does not throw.
      const auto* id = std::any_cast<int64_t>(&value);
      out[col] = id != nullptr ? model::FormatID(ref->second, *id) : std::string();
      continue;
    }
    const auto f = machine.FieldIndex.find(col);
    if (f == machine.FieldIndex.end()) {
      // Columns the machine has no field for pass through unchanged, even without include_system;
      // instance_id is the one that is dropped.
      if (col != "instance_id") out[col] = value;
      continue;
    }
    const model::Field& field = machine.Fields[static_cast<size_t>(f->second)];
    // Must come before the system field test below, or the id would vanish from pages read without
    // system fields.
    if (col == "ID") {
      const auto* id = std::any_cast<int64_t>(&value);
      out[col] = id != nullptr ? model::FormatID(machine.Name, *id) : std::string();
      continue;
    }
    if (field.IsSystem && !include_system) continue;
    if (field.IsTimestamp) {
      const auto* t = std::any_cast<duckdb::Time>(&value);
      // A value that is not a time keeps its key with nothing in it, so the column stays visible.
      out[col] = t != nullptr ? std::any(formatDatasetTime(cfg, t->seconds)) : std::any();
      continue;
    }
    if (field.Category == "location" && !value.has_value()) {
      out[col] = spatial::Format(cfg.Environment.get(), spatial::LocationID::Unplaced());
      continue;
    }
    out[col] = value;
  }
  return out;
}

Result<InstancePage> ReadDatasetInstances(const model::DatasetQuery& query, const model::Config& cfg,
                                          std::string_view machine_name, int64_t from, int64_t limit,
                                          const InstanceFilters& filters, bool include_system) {
  const model::StateMachine* machine = nullptr;
  // Also sets the machine through its last argument. A refusal returns here, before that pointer
  // is used.
  OT_ASSIGN_OR_RETURN(sqlWhere where, compileInstanceWhere(cfg, machine_name, filters, &machine));
  const std::string table = machineTable(machine->Name);
  const Context& ctx = Context::Background();
  OT_ASSIGN_OR_RETURN(model::DatasetRows counted,
                      query(ctx, 0, "SELECT count(*) FROM " + table + " WHERE " + where.cond, where.args));
  // An answer without rows or columns becomes an empty value, so it ends in the error below
  // instead of an index out of range.
  const std::any first = counted.Rows.empty() || counted.Rows[0].empty() ? std::any() : counted.Rows[0][0];
  const auto* total = std::any_cast<int64_t>(&first);
  if (total == nullptr) return Fail(printfmt::Errorf("counting %s: got %s", machine->Name, TypeName(first)));
  InstancePage page;
  page.Total = *total;
  std::tie(page.From, page.Limit) = pageWindow(from, limit);
  // Placeholders are filled by position, and the condition stands before LIMIT and OFFSET. With
  // one filter value 100 and a window of 50 from 0, the arguments are 100, 50, 0.
  std::vector<std::any> args = where.args;
  args.emplace_back(page.Limit);
  args.emplace_back(page.From);
  // Without ORDER BY, SQL promises no row order, and successive pages could repeat or miss
  // instances.
  OT_ASSIGN_OR_RETURN(
      model::DatasetRows rows,
      query(ctx, 0, "SELECT * FROM " + table + " WHERE " + where.cond + " ORDER BY \"ID\" LIMIT ? OFFSET ?", args));
  page.Instances.reserve(rows.Rows.size());
  for (const auto& row : rows.Rows) {
    page.Instances.push_back(instanceFields(cfg, *machine, rows.Columns, row, include_system));
  }
  return page;
}

Result<FieldDict> readEntityDetail(const model::DatasetQuery& query, const model::Config& cfg,
                                   std::string_view machine_name, std::string_view display_id) {
  const model::StateMachine* machine = cfg.GetStateMachine(machine_name);
  if (machine == nullptr) return Fail(Error::From(ErrEntityNotFound));
  auto seq = model::ParseID(machine->Name, display_id);
  if (!seq) return Fail(Error::From(ErrEntityNotFound));
  auto rows = query(Context::Background(), 0, "SELECT * FROM " + machineTable(machine->Name) + " WHERE \"ID\" = ?",
                    {int64_t{*seq}});
  // A failed read keeps its own error; the other ways out share ErrEntityNotFound, so a caller
  // cannot tell a malformed id from a missing row.
  if (!rows) return Fail(printfmt::Errorf("reading the dataset's %s table: %w", machine->Name, rows.error()));
  if (rows->Rows.empty()) return Fail(Error::From(ErrEntityNotFound));
  return instanceFields(cfg, *machine, rows->Columns, rows->Rows[0], true);
}

}  // namespace ot::experiment
