// The dataset group's files and the semantic-model view: the raw database, one machine's
// entities, the event log, the database zipped with its model file, and the metrics.
//
//   if (Handled h = ExportDataset("dataset.download.entity", resolved, input)) return std::move(*h);
//
// Each download is read whole from a private staging folder that is gone before the call
// returns, and handed back as {"filename", "contentType", "data"} with the bytes in Base64.
// Thread-safe: calls share nothing; the experiment serialises its own reads.
#pragma once

#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "manage/laboratory/scenario/scenario.h"
#include "runtime/local/application/dataset_input.h"
#include "runtime/local/application/lab.h"
#include "runtime/local/application/operations.h"

namespace ot::application {

// "dataset.metrics", "dataset.download.entity", "dataset.download.events" and
// "dataset.download.database" for the resolved experiment; nothing for any other name.
Handled ExportDataset(std::string_view operation, const Resolved& resolved, const DatasetInput& input);

// The scenario's default experiment's DuckDB file as "application/octet-stream".
Result<canonjson::Value> DatabaseDownload(const Context& ctx, const labscenario::Scenario& scenario);

}  // namespace ot::application
