/*
 * Builds the analytics view of an experiment from the scenario's model file, its optional overlay
 * and queries on the dataset, and regenerates that model file on request. Model and overlay
 * failures become text inside the view, while errors of the reads themselves go back to the
 * caller.
 */
#include "endpoints/api/dataset/analytics.h"

#include "base/errors/fs_error.h"
#include "base/files/read_file.h"
#include "core/osi/generate.h"
#include "core/osi/overlay.h"

namespace ot::datasetapi {

std::string ModelNote(const Error& err) {
  if (Is(err, files::ErrMissing) || Is(err, ErrNotExist)) return "The scenario has no semantic model yet.";
  return "The scenario's semantic model cannot be read: " + err.message();
}

Result<osi::Analytics> ExperimentAnalytics(const ReadFunc& read, const labscenario::Scenario& scenario) {
  const std::string folder = scenario.ContentRoot();
  Result<std::optional<osi::OSIOverlay>> overlay = osi::LoadOSIOverlay(folder + "/osi.yaml");
  // A broken overlay counts as none here; its error is kept in `overlay` for the end.
  const std::optional<osi::OSIOverlay> usable = overlay ? *overlay : std::nullopt;
  osi::Analytics view;
  OT_RETURN_IF_ERROR(read([&](const labexperiment::LabExperiment::Facade& run) -> Status {
    const model::Config& config = run->Config();
    Result<osi::OSIDocument> doc = osi::LoadModel(config, folder);
    if (!doc) {
      // Returning success keeps the note from turning into a failed read.
      view = osi::Analytics{.Datasets = std::vector<osi::AnalyticsDataset>{}, .Note = ModelNote(doc.error())};
      return {};
    }
    return run->ReadDatasetConfined([&](const model::DatasetQuery& query) -> Status {
      OT_ASSIGN_OR_RETURN(view, osi::DeriveAnalytics(config, *doc, usable, query));
      return {};
    });
  }));
  // Set last, because the callbacks assign the whole view and would wipe it.
  if (!overlay) view.OverlayError = overlay.error().message();
  return view;
}

Result<std::string> RefreshModel(const Context& ctx, const labscenario::Scenario& scenario) {
  OT_ASSIGN_OR_RETURN(labscenario::OSIModelResult result, scenario.SemanticModel(ctx, labscenario::OSIRegenerate{}));
  return result.OverlayError ? result.OverlayError->message() : std::string();
}

}  // namespace ot::datasetapi
