// Pages of a machine's instances read from the result dataset: the SQL side of the browse
// views, for entities a run no longer holds in memory (a flushing run's retired ones) and for
// finished runs. Filters are checked as filter_resolve.h does, so both paths refuse alike.
//
//   OT_ASSIGN_OR_RETURN(InstancePage page,
//                       ReadDatasetInstances(query, cfg, "Account", 0, 50, filters, false));
//
// Thread-safe as the query it is given.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dataset_query.h"
#include "core/experiment/filters.h"

namespace ot::experiment {

// One entity's fields by name: an int64_t, a double, a std::string or nothing.
using FieldDict = std::map<std::string, std::any>;

struct InstancePage {
  std::vector<FieldDict> Instances{};  // empty, never absent, when nothing is on the page
  int64_t Total = 0;                   // rows matching the filters
  int64_t From = 0;
  int64_t Limit = 0;  // after the page window
};

// The page window: a limit of 0 or less is DefaultPageLimit, above MaxPageLimit is the maximum;
// a negative start is 0.
std::pair<int64_t, int64_t> pageWindow(int64_t from, int64_t limit);

// "main." + the quoted table name of the machine.
std::string machineTable(std::string_view machine);

// The display values of one row: ids as id texts, timestamps as RFC 3339 in the start time's
// offset, unplaced locations as the environment's text; system fields but "ID" only with
// `include_system` (which also adds "StateMachine").
std::map<std::string, std::any> instanceFields(const model::Config& cfg, const model::StateMachine& machine,
                                               const std::vector<std::string>& columns,
                                               const std::vector<std::any>& row, bool include_system);

Result<InstancePage> ReadDatasetInstances(const model::DatasetQuery& query, const model::Config& cfg,
                                          std::string_view machine, int64_t from, int64_t limit,
                                          const InstanceFilters& filters, bool include_system);

// One entity of a machine's table by its display id, with system fields; ErrEntityNotFound for
// an unknown machine, an id that does not parse or no such row; a failing read is
// "reading the dataset's %s table: %w".
Result<FieldDict> readEntityDetail(const model::DatasetQuery& query, const model::Config& cfg, std::string_view machine,
                                   std::string_view display_id);

// The RFC 3339 text, in whole seconds, of a dataset time in the offset of the scenario's start
// time (UTC without timing).
std::string formatDatasetTime(const model::Config& cfg, int64_t unix_seconds);

}  // namespace ot::experiment
