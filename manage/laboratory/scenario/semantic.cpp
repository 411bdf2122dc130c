/*
 * Regenerates the semantic model file beside a scenario's config, optionally adding metrics to the
 * curated overlay first. SemanticModel checks permission, waits for a stable scenario and holds
 * its writing lock while it edits the overlay, compiles the config and calls writeSemanticModel.
 * An overlay that cannot be used does not fail the call: the model is written without it and the
 * error is handed back in the result.
 */
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/logs.h"
#include "core/osi/generate.h"
#include "data/models/errors.h"
#include "manage/laboratory/scenario/package_dir.h"
#include "manage/laboratory/scenario/scenario.h"
#include "manage/laboratory/scenario/undo.h"
#include "manage/scenariofile/scenariofile.h"

namespace ot::labscenario {
namespace {

// The curated input, which generation reads; the generated model has its own name, such as
// herd.osi.yaml.
constexpr std::string_view kOverlay = "osi.yaml";

}  // namespace

// Sets SourceFilename on the config it is given, so callers pass a copy. On success it returns the
// action that undoes the write.
Result<Undo> Service::writeSemanticModel(const std::string& folder, model::Config& config, const std::string& name,
                                         const osi::OverlayInput& overlay) const {
  auto target = labscenariofile::ConfigTarget(folder, name);
  if (!target) return Fail(printfmt::Errorf("naming the scenario's semantic model: %w", target.error()));
  // The model is named after the scenario file, not the row: with herd.yaml on disk, a row renamed
  // to cattle still gives herd.osi.yaml.
  config.SourceFilename = std::filesystem::path(*target).filename().string();
  auto file = osi::ModelFile(config);
  if (!file) return Fail(printfmt::Errorf("naming the scenario's semantic model: %w", file.error()));
  const osi::Tables tables{.Logs = model::ResolveLogs(&config, model::RunLogChoice{}),
                           .Snapshots = config.Export.Snapshots};
  OT_ASSIGN_OR_RETURN(std::string bytes, osi::GenerateModel(config, overlay, tables));
  WriteOutcome wrote = WriteFileUndoable(folder, *file, bytes);
  if (!wrote.Outcome.ok()) {
    // A failed write can still leave something to undo. If the undo fails too, both errors are
    // reported together.
    if (wrote.UndoAction) {
      if (Status undone = wrote.UndoAction(); !undone.ok()) {
        return Fail(Error::Join({wrote.Outcome.error(), undone.error()}));
      }
    }
    return Fail(wrote.Outcome.error());
  }
  return wrote.UndoAction;
}

Result<OSIModelResult> Service::SemanticModel(const Context& ctx, const Scenario& target,
                                              const OSIModelChange& change) const {
  if (!target.permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  OT_ASSIGN_OR_RETURN(Scenario current, stableScenario(ctx, target));
  OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(current));
  OT_ASSIGN_OR_RETURN(LockGuard held, LockGuard::Take(ctx, writing_.For(current.Row.ID)));
  OSIModelResult result;
  if (const auto* add = std::get_if<OSIAddMetrics>(&change)) {
    // The overlay is written by path, so a link in its place is refused first.
    OT_ASSIGN_OR_RETURN(PackageDir dir, PackageDir::Open(folder));
    OT_RETURN_IF_ERROR(dir.Check(kOverlay));
    auto added = osi::AppendMetrics(folder + "/" + std::string(kOverlay), add->Metrics);
    if (!added) return Fail(added.error());
    result.Added = *added;
    // Asking only for metrics the overlay already has adds 0, and the model file is left as it is.
    if (result.Added == 0) return result;
  } else if (!std::holds_alternative<OSIRegenerate>(change)) {
    return Fail("unknown semantic model change <nil>");
  }
  auto path = ConfigPath(current);
  if (!path) return Fail(printfmt::Errorf("locating the scenario's config: %w", path.error()));
  compile::CompileResult compiled = ostrel::CompileFile(*path, seedfile::SeedFiles::kIgnoreSeedFiles);
  if (compiled.HasError || !compiled.Config) return Fail(MakeValidationError(compiled.Issues, compiled.Config));
  // A copy, because the fallback below needs the compiled config as it was.
  model::Config config = *compiled.Config;
  auto written = writeSemanticModel(folder, config, current.Row.Name, osi::OverlayFolder{folder});
  // Only an overlay error leads to a second try; other failures end the call.
  if (!written && As<osi::OverlayError>(written.error()) != nullptr) {
    result.OverlayError = written.error();
    model::Config bare = *compiled.Config;
    written = writeSemanticModel(folder, bare, current.Row.Name, osi::NoOverlay{});
  }
  if (!written) return Fail(written.error());
  return result;
}

}  // namespace ot::labscenario
