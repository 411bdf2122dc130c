// What an export of an experiment writes, and the generated selections it runs: the rows of one
// machine's table under instance filters, the event log under event filters, or whole dataset
// tables by name. No case carries SQL of the caller's; filter values travel as bound arguments.
//
//   OT_ASSIGN_OR_RETURN(auto files, exp->Export(EntityTable{.Machine = "Account"}, dataset::ExportFormat("csv"), dir));
//
// Pure functions of the config; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/logs.h"
#include "core/experiment/backend.h"
#include "core/experiment/filter_resolve.h"
#include "core/experiment/filters.h"

namespace ot::experiment {

// The rows of one machine's table passing the filters; system fields but "ID" only with
// IncludeSystem.
struct EntityTable {
  std::string Machine{};
  InstanceFilters Filters{};
  bool IncludeSystem = false;
};
// The event log's rows passing the filters, oldest first.
struct EventLogRows {
  EventFilters Filters{};
};
// Whole tables of the dataset's main schema by name.
struct DatasetTables {
  std::vector<std::string> Names{};
};
// monostate: nothing named (refused).
using ExportRows = std::variant<std::monostate, EntityTable, EventLogRows, DatasetTables>;

// The export of an entity table: "%w: unknown entity type %q" over ErrEntityNotFound for a
// machine the scenario lacks; the filters' own refusals.
Result<DatasetSelection> DatasetInstanceSelection(const model::Config& cfg, const EntityTable& table);
// The export of the event log; without one in the dataset, a selection of no rows with the
// event log's columns.
Result<DatasetSelection> DatasetEventSelection(const model::Config& cfg, bool event_log_present,
                                               const EventFilters& filters);
// What the dataset's export writes for `rows`: a selection, or the table names.
Result<DatasetExportSource> SelectDatasetExport(const model::Config& cfg, bool event_log_present,
                                                const ExportRows& rows);
// "SELECT CAST(NULL AS <type>) AS <name>, ... LIMIT 0".
std::string emptyLogSQL(std::span<const model::LogColumn> columns);

}  // namespace ot::experiment
