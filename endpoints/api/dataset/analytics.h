// The semantic model (OSI) of a scenario with the metrics derived for its experiment, and the
// regeneration of the model file.
//
//   OT_ASSIGN_OR_RETURN(osi::Analytics view, datasetapi::ExperimentAnalytics(read, scenario));
//   OT_ASSIGN_OR_RETURN(std::string overlay_error, datasetapi::RefreshModel(ctx, scenario));
//
// Safe from any number of request tasks: reads go through the experiment's read view and
// confined dataset reads; the regeneration is the scenario's own, under its locks.
#pragma once

#include <string>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "core/osi/analytics.h"
#include "endpoints/api/dataset/downloads.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::datasetapi {

// The analytics view. A model file that is missing or unreadable is no error: the view then has
// empty metric and dataset lists, no YAML, `dataset_available` false and the note of ModelNote;
// an overlay file `osi.yaml` that fails to load leaves its message in `OverlayError` beside a
// usable view. The read's errors (and the confined read's) are returned.
Result<osi::Analytics> ExperimentAnalytics(const ReadFunc& read, const labscenario::Scenario& scenario);

// "The scenario has no semantic model yet." for a model file that does not exist; otherwise
// "The scenario's semantic model cannot be read: " and the error's text.
std::string ModelNote(const Error& err);

// Regenerates the scenario's model file; the overlay's error text when the model was built
// without it (empty otherwise), or the regeneration's error.
Result<std::string> RefreshModel(const Context& ctx, const labscenario::Scenario& scenario);

}  // namespace ot::datasetapi
