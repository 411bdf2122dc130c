// A scenario's asset albums filled with their files, and signed download links for files of its
// experiment where the lab keeps them in a bucket.
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "features/assetgen/assetgen.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {

std::string Service::AssetsDir(const Scenario& target) const {
  return layout_.ScenarioAssets({target.Lab, target.Workbench, target.Row});
}

Result<int> Service::GenerateAssets(const Scenario& target) const {
  // Comes before the folder is located or the YAML read, so a caller without write permission gets
  // ErrReadOnly even where the scenario file is missing.
  if (!target.permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(target));
  auto text = YAML(target);
  if (!text) return Fail(printfmt::Errorf("generating assets: %w", text.error()));
  compile::CompileResult compiled = compile::Compile(compile::BytesSource{.Buf = load::NewSourceBuffer(*text, folder)});
  if (compiled.HasError || compiled.Config == nullptr)
    return Fail(MakeValidationError(compiled.Issues, compiled.Config));
  // Counts albums, not files: one album of three images gives 1, and a config without assets gives
  // 0.
  int albums = 0;
  if (compiled.Config->Assets != nullptr) {
    for (const auto& [name, album] : *compiled.Config->Assets) {
      // The first album that fails ends the run. Albums filled before it stay on disk, since
      // nothing here removes them.
      if (Status made = assetgen::EnsureAll(album, folder); !made.ok()) {
        return Fail(printfmt::Errorf("generating assets for album %q in scenario %s: %w", name, target.Row.ID.String(),
                                  made.error()));
      }
      ++albums;
    }
  }
  return albums;
}

Result<std::vector<artifacts::DatasetLink>> Service::DatasetLinks(const Context& ctx, const Scenario& target,
                                                                  const LabExperimentPtr& experiment,
                                                                  const std::vector<std::string>& files,
                                                                  std::chrono::seconds lifetime) const {
  if (experiment == nullptr) return Fail(printfmt::Errorf("experiment: %w", Error::From(models::ErrNotFound)));
  models::ResolvedExperiment record = experiment->Record();
  // An unreadable scenario and an experiment of another scenario get the same ErrNotFound, so the
  // answer does not tell the caller which it was.
  if (!target.permissions_.Read || record.ScenarioID != target.Row.ID) {
    return Fail(printfmt::Errorf("experiment %s: %w", record.ID.String(), Error::From(models::ErrNotFound)));
  }
  // The key the lab's mirror uploads the experiment folder under.
  OT_ASSIGN_OR_RETURN(std::string prefix,
                      layout_.ObjectKey(layout::ExperimentTarget{target.Lab, target.Workbench, target.Row, record}));
  const std::filesystem::path dir = std::filesystem::path(experiment->Dir()).lexically_normal();
  std::vector<std::string> names;
  for (const std::string& file : files) {
    std::filesystem::path path(file);
    if (path.is_relative()) path = dir / path;
    // Compares normalized paths as text, so the file need not exist. With the folder /e/default,
    // "a/../x.db" becomes "x.db", while "../other/x.db" keeps its leading "../" and is refused, as
    // is the folder itself (".").
    std::string rel = path.lexically_normal().lexically_relative(dir).generic_string();
    if (rel.empty() || rel == "." || rel == ".." || rel.starts_with("../")) {
      return Fail(printfmt::Errorf("experiment %s: %s is not a file of its directory", record.ID.String(), file));
    }
    names.push_back(std::move(rel));
  }
  std::vector<artifacts::DatasetLink> links;
  // The names were checked above, so a bad path is an error even in a lab without a bucket. A
  // signer is required only once there is a bucket to sign for.
  if (target.Lab.Bucket.empty()) return links;
  if (deps_.Signer == nullptr) return Fail(Error::From(artifacts::ErrNoSigner));
  auto signed_links = artifacts::SignedDatasetURLs(
      ctx, *deps_.Signer, {.Bucket = target.Lab.Bucket, .ObjectPrefix = prefix}, names, lifetime);
  if (!signed_links) {
    // Disabled signing is answered like a lab without a bucket, with an empty list; other signing
    // errors reach the caller.
    if (Is(signed_links.error(), artifacts::ErrGCSDisabled)) return links;
    return Fail(signed_links.error());
  }
  return std::move(*signed_links);
}

}  // namespace ot::labscenario
