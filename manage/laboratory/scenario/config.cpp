/*
 * Replaces a scenario's YAML, together with any package files given beside it, and keeps the
 * folder and the database row in step. UpdateConfig and Rename both end in replaceConfig, which
 * validates the candidate, writes package files, model and YAML in that order, then updates the
 * row and announces the change. Package files and model are put back by an undo closure, the YAML
 * from its old text, when a later step fails. The Scenario methods call the Service ones and take
 * over the fresh result.
 */
#include <filesystem>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "data/models/errors.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/scenario/package_dir.h"
#include "manage/laboratory/scenario/row_facts.h"
#include "manage/laboratory/scenario/scenario.h"
#include "manage/laboratory/scenario/undo.h"
#include "manage/scenariofile/scenariofile.h"

namespace ot::labscenario {
namespace {

#define OT_SCENARIO_OWNER "ot.internal.cloud.manage.laboratory.scenario"
constexpr issue::Rule nameChangedRule{"P1603",
                                      issue::Severity::kError,
                                      issue::CategoryPackaging,
                                      OT_SCENARIO_OWNER,
                                      "Scenario name cannot be changed while updating YAML",
                                      "config name %q does not match scenario name %q"};
constexpr issue::Rule nameSegmentRule{"P1604",
                                      issue::Severity::kError,
                                      issue::CategoryPackaging,
                                      OT_SCENARIO_OWNER,
                                      "Scenario name must be one path segment",
                                      "scenario name %q must be a non-empty single path segment"};
#undef OT_SCENARIO_OWNER

// Top-level entries a staged candidate leaves out: runtime folders and folders that hold no
// seed, catalog or topology file.
constexpr std::string_view kUnstaged[] = {"experiments", "generations", "assets", "viz", "docs", "documents"};

// Wraps a single issue without a partial config, so that a name refusal reaches callers in the
// same type as a failed validation.
Error refusal(const issue::Rule& rule, std::vector<printfmt::Arg> args) {
  return MakeValidationError({issue::New(rule, std::move(args))}, nullptr);
}

// Works on the text of the paths: "/p/seed/a.csv" under "/p" gives "seed/a.csv", and "/q" gives
// "../q".
std::string relativeTo(const std::string& folder, const std::string& path) {
  return std::filesystem::path(path).lexically_relative(folder).generic_string();
}

// What validation made of the new text. Invalid and a non-null Config can go together: the partial
// config of a refused text is kept so that its name can still be checked.
struct Candidate {
  std::shared_ptr<const model::Config> Config;
  bool Invalid = false;
};

}  // namespace

Result<Scenario> Service::UpdateConfig(const Context& ctx, const Scenario& target, const ConfigUpdate& update) const {
  return replaceConfig(ctx, target, update, target.Row.Name, false);
}

Result<Scenario> Service::Rename(const Context& ctx, const Scenario& target, const std::string& name) const {
  // Renaming to the current name succeeds without a write or a change event.
  if (name == target.Row.Name) return target;
  if (!ArtifactNameOK(name)) return Fail(refusal(nameSegmentRule, {name}));
  auto text = YAML(target);
  if (!text) return Fail(printfmt::Errorf("rename scenario: %w", text.error()));
  std::string renamed = *text;
  // Text that SetName cannot edit is a refusal for a valid row. A row already marked invalid goes
  // on with its text unchanged.
  if (auto set = labscenariofile::SetName(*text, name); set) {
    renamed = std::move(*set);
  } else if (!target.Row.Invalid) {
    return Fail(refusal(nameChangedRule, {set.error().message(), name}));
  }
  // Unsafe comes from the row: an invalid draft can be renamed with its broken text, while a valid
  // scenario must still validate.
  return replaceConfig(ctx, target, ConfigUpdate{renamed, {}, target.Row.Invalid}, name, true);
}

Result<Scenario> Service::replaceConfig(const Context& ctx, const Scenario& target, const ConfigUpdate& update,
                                        const std::string& expected, bool rename) const {
  if (!target.permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  OT_ASSIGN_OR_RETURN(Scenario current, stableScenario(ctx, target));
  // One writer of the scenario's files at a time, from the staged check to the row update.
  OT_ASSIGN_OR_RETURN(LockGuard held, LockGuard::Take(ctx, writing_.For(current.Row.ID)));
  OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(current));

  // packageFiles
  std::vector<PackageFileWrite> located;
  // Locates every file before the first write, so one bad path refuses the whole update. The
  // relative path is kept because it is used twice, below the staging folder and below the real
  // one.
  for (const content::PackageFile& file : update.Files) {
    OT_ASSIGN_OR_RETURN(std::string path, FilePath(current, file.Path));
    std::string rel = relativeTo(folder, path);
    if (rel.empty() || rel == "." || rel.starts_with("..")) {
      return Fail(
          printfmt::Errorf("locating scenario file: %w", Error::New("scenario: scenario file escapes content root")));
    }
    located.push_back(PackageFileWrite{std::move(rel), file.Data});
  }

  // checkCandidate
  Candidate candidate;
  {
    std::string candidate_dir = folder;
    std::string staging;
    // The new text may need a file that comes only with this update, such as a new seed/cows.csv.
    // The files are therefore laid over a temporary copy and the text is validated there; without
    // package files the real folder serves.
    if (!located.empty()) {
      auto staged = makeStaging("ot-update-");
      if (!staged) return Fail(printfmt::Errorf("staging scenario update: %w", staged.error()));
      staging = *staged;
      Status copied = ostrel::CopyTree(folder, staging, [](std::string_view rel) {
        for (std::string_view skip : kUnstaged) {
          // Compares the whole relative path: a top-level "docs" is left out, but "seed/docs" is
          // copied.
          if (rel == skip) return true;
        }
        return false;
      });
      if (copied.ok()) {
        auto dir = PackageDir::Open(staging);
        if (!dir) copied = Fail(dir.error());
        for (size_t i = 0; dir && copied.ok() && i < located.size(); ++i) {
          copied = dir->MakeParents(located[i].Rel, nullptr);
          if (copied.ok()) copied = dir->Write(located[i].Rel, located[i].Data);
        }
      }
      if (!copied.ok()) {
        bundle::RemoveOrWarn(staging);
        return Fail(printfmt::Errorf("staging scenario update: %w", copied.error()));
      }
      candidate_dir = staging;
    }
    auto validated = content::Validate(content::BufferSource{update.Config, candidate_dir});
    // Removed whatever validation said, before any of the returns below; the real writes take
    // their bytes from `located`.
    if (!staging.empty()) bundle::RemoveOrWarn(staging);
    if (validated) {
      candidate.Config = validated->Config;
    } else if (const auto* refused = As<content::ValidationError>(validated.error())) {
      // Unsafe overrides only a ValidationError; any other failure ends the update. The partial
      // config may be null, hence the null checks further down.
      candidate.Invalid = true;
      candidate.Config = refused->Partial;
      if (!update.Unsafe) return Fail(MakeValidationError(refused->Issues, refused->Partial));
    } else {
      return Fail(validated.error());
    }
    // Holds for Unsafe and for partial configs too. A text without a name passes, as there is
    // nothing to compare.
    if (candidate.Config && !candidate.Config->Name.empty() && candidate.Config->Name != expected) {
      return Fail(refusal(nameChangedRule, {candidate.Config->Name, expected}));
    }
  }

  auto config_path = ConfigPath(current);
  if (!config_path) {
    return Fail(printfmt::Errorf("updating scenario config: locating current YAML: %w", config_path.error()));
  }
  // Read before the first write, since the YAML is put back from this text and the old name, not
  // by the undo closure.
  auto old_text = files::ReadFileInFolder(folder, std::filesystem::path(*config_path).filename().string());
  if (!old_text) return Fail(printfmt::Errorf("updating scenario config: reading current YAML: %w", old_text.error()));
  const std::string old_name = current.Row.Name;

  OT_ASSIGN_OR_RETURN(Undo restore, WriteFiles(folder, located));
  // Captures `restore` by reference, so it runs the combined undo that may be assigned below and
  // not just the one for the package files.
  auto failWithRestore = [&](Error failure) -> Error {
    Status restored = restore();
    if (restored.ok()) return failure;
    return printfmt::Errorf("%w (restoring scenario files: %w)", failure, restored.error());
  };

  if (!candidate.Invalid && candidate.Config) {
    model::Config config = *candidate.Config;
    auto model_undo = writeSemanticModel(folder, config, expected, osi::OverlayFolder{folder});
    if (model_undo) {
      // Undoes in reverse order of writing, and goes on to the files even if the model's undo
      // fails. The older closure is copied in; captured by reference, the new one would call
      // itself.
      restore = [files_restore = restore, model = *model_undo]() -> Status {
        std::vector<Error> failures;
        if (Status undone = model(); !undone.ok()) failures.push_back(undone.error());
        if (Status undone = files_restore(); !undone.ok()) failures.push_back(undone.error());
        if (failures.empty()) return {};
        return Fail(Error::Join(std::move(failures)));
      };
    } else {
      log::Default().Warn("writing the scenario's semantic model",
                          {{"scenario", folder}, {"error", model_undo.error().message()}});
    }
  }

  if (Status rewritten = labscenariofile::Rewrite(folder, update.Config, expected); !rewritten.ok()) {
    return Fail(failWithRestore(printfmt::Errorf("updating scenario config: %w", rewritten.error())));
  }

  RowFacts facts;
  if (!candidate.Invalid && candidate.Config) facts = FactsOf(*candidate.Config);
  // For an invalid text the other facts stay at their defaults, so the row drops the old text's
  // fingerprint, machine count and metadata.
  facts.Invalid = candidate.Invalid;
  models::UpdateScenarioPatch patch;
  if (rename) patch.Name = expected;
  patch.ConfigFingerprint = facts.ConfigFingerprint;
  patch.CatalogFingerprints = facts.CatalogFingerprints;
  patch.CatalogsSet = true;
  patch.MachineCount = facts.MachineCount;
  patch.Metadata = facts.Metadata;
  patch.MetadataSet = true;
  patch.Invalid = facts.Invalid;
  Result<models::Scenario> updated = Fail("unset");
  if (auto injected = fault("update row")) {
    updated = Fail(*injected);
  } else {
    updated = deps_.Scenarios->Update(ctx, current.Row.ID, patch);
  }
  if (!updated) {
    Error failure = printfmt::Errorf("updating scenario row: %w", updated.error());
    // The YAML goes back first, then failWithRestore undoes model and package files. A failed
    // restore is added to the message, with the row's error still wrapped.
    if (Status back = labscenariofile::Rewrite(folder, *old_text, old_name); !back.ok()) {
      failure = printfmt::Errorf("updating scenario row: %w (restoring YAML: %w)", updated.error(), back.error());
    }
    return Fail(failWithRestore(std::move(failure)));
  }
  current.Row = std::move(*updated);
  // Sent after the row is stored, so a failed update announces nothing.
  deps_.Changed(models::ScenarioChanged{current.Lab.ID, current.Row.ID,
                                        rename ? models::ScenarioAspectName : models::ScenarioAspectConfig});
  return current;
}

Status Scenario::UpdateConfig(const Context& ctx, const ConfigUpdate& update) {
  OT_ASSIGN_OR_RETURN(Scenario fresh, service().UpdateConfig(ctx, *this, update));
  // Reached only on success; after a failed update this object keeps its old row.
  take(fresh);
  return {};
}

Status Scenario::Rename(const Context& ctx, const std::string& name) {
  OT_ASSIGN_OR_RETURN(Scenario fresh, service().Rename(ctx, *this, name));
  take(fresh);
  return {};
}

}  // namespace ot::labscenario
