/*
 * Deploys a scenario from authored content, a copy or an invalid draft. The source first becomes a
 * staged package; claimSlug then creates a row in the creating state, makes the scenario's folder
 * and fills it, and Deploy imports carried experiments and moves the row to ready. Failures after
 * the row exists are rolled back, a folder made here before its row. If either cannot be removed,
 * the row stays behind with the failure recorded, and ErrRowKept in the returned error tells
 * Deploy not to try another slug.
 */
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "core/ostrel/ostrel.h"
#include "data/models/errors.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/labidentity/labidentity.h"
#include "manage/laboratory/scenario/package_dir.h"
#include "manage/laboratory/scenario/row_facts.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {

// What a source becomes before anything is written below the labs root.
struct Service::DeploymentInput {
  // The folder that claimSlug copies from. It must exist until that copy is done, which is why
  // Cleanup runs only when Deploy returns.
  std::string PackageDir;
  std::shared_ptr<const model::Config> Config;  // null for an invalid draft
  std::string Name;
  RowFacts Facts;
  // True only for a bundle, whose experiment folders bring manifests that importCarriedExperiments
  // turns into rows.
  bool Carried = false;
  // Opens the failure messages, which add the step: "deploy scenario content", "copy scenario
  // lifecycle".
  std::string Operation;
  // Drops the staged files. It may be empty, so it is tested before each call.
  std::function<void()> Cleanup;
};

namespace {

Error sysFailure(std::string_view op, const std::string& path, int code) {
  std::string text = std::strerror(code);
  // Lowers the first letter so that the text reads on within a longer message: ENOENT for "mkdir"
  // and "/a" gives "mkdir /a: no such file or directory".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return Error::New(std::string(op) + " " + path + ": " + text);
}

// The status a carried experiment is imported with: its folder holds no live run, so a run
// caught mid-way counts as finished, and a folder caught mid-write may be incomplete.
std::string carriedStatus(std::string_view status) {
  if (status == models::ExperimentReady || status == models::ExperimentError) return std::string(status);
  if (status == models::ExperimentRunning) return std::string(models::ExperimentReady);
  // Also catches a status not known here, since it is read from a manifest that comes with the
  // bundle.
  return std::string(models::ExperimentError);
}

}  // namespace

Result<std::string> Service::makeStaging(std::string_view prefix) const {
  std::string base = tempRoot_.empty() ? std::filesystem::temp_directory_path().string() : tempRoot_;
  // mkdtemp replaces the six X's in the string itself, so afterwards `pattern` is the path of the
  // new folder. It is created with mode 0700, which the chmod below widens to 0755. Removing the
  // folder is up to the caller.
  std::string pattern = base + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(sysFailure("mkdtemp", pattern, errno));
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

Result<Service::DeploymentInput> Service::materializeDeployment(const Context& ctx, const DeploySource& source) const {
  if (const auto* authored = std::get_if<AuthoredSource>(&source)) return materializeAuthored(authored->Source);
  if (const auto* copy = std::get_if<CopySource>(&source)) return materializeCopy(ctx, *copy);
  if (const auto* draft = std::get_if<InvalidDraftSource>(&source)) return materializeInvalidDraft(*draft);
  return Fail("scenario: unknown deploy source");
}

Result<Service::DeploymentInput> Service::materializeAuthored(const content::Source& source) const {
  auto made = content::Materialize(source);
  if (!made) {
    // Turns the content package's refusal into this package's ValidationError, keeping the issues
    // and the partial config; other errors pass through as they are.
    if (const auto* refused = As<content::ValidationError>(made.error())) {
      return Fail(MakeValidationError(refused->Issues, refused->Partial));
    }
    return Fail(made.error());
  }
  DeploymentInput in;
  in.PackageDir = made->PkgDir;
  in.Config = made->Config;
  // The name comes from the config itself; Deploy derives the slug from it.
  in.Name = made->Config->Name;
  in.Facts = FactsOf(*made->Config);
  in.Carried = std::holds_alternative<content::BundleSource>(source);
  in.Operation = "deploy scenario";
  in.Cleanup = made->Cleanup;
  return in;
}

Result<Service::DeploymentInput> Service::materializeCopy(const Context& ctx, const CopySource& source) const {
  // A missing source and an unreadable one both answer ErrNotFound, so the caller cannot tell them
  // apart.
  if (!source.Source || !source.Source->permissions_.Read) return Fail(Error::From(models::ErrNotFound));
  const Scenario& from = *source.Source;
  deps_.AwaitExperiments(ctx, from.Row.ID);
  auto staging = makeStaging("ot-copy-scenario-");
  if (!staging) return Fail(printfmt::Errorf("copy scenario: staging: %w", staging.error()));
  // Holds the path by value, because the closure outlives this function as the Cleanup of the
  // result. Until then each failure below has to call it.
  auto drop = [dir = *staging] { bundle::RemoveOrWarn(dir); };
  // The name becomes a folder name below the staging folder, so it must be a single segment before
  // it is joined.
  if (!ArtifactNameOK(from.Row.Name)) {
    drop();
    return Fail(
        printfmt::Errorf("copy scenario: scenario name %q must be a non-empty single path segment", from.Row.Name));
  }
  const std::string package = *staging + "/" + from.Row.Name;
  auto folder = ScenarioRoot(from);
  if (!folder) {
    drop();
    return Fail(folder.error());
  }
  // The runtime folders stay behind: a live dataset may be written while it is copied, and the
  // copy has no experiment rows of its own.
  Status copied = ostrel::CopyTree(*folder, package, [](std::string_view rel) {
    return rel == layout::kExperimentsDir || rel == layout::kGenerationsDir;
  });
  if (!copied.ok()) {
    drop();
    return Fail(printfmt::Errorf("copy scenario: authored package: %w", copied.error()));
  }
  // Sends the copied files down the authored path, so that they are validated again and the facts
  // come from the copied text and not from the source's row. A source whose text does not validate
  // therefore cannot be copied.
  auto in = materializeAuthored(content::DirectorySource{package});
  if (!in) {
    drop();
    return Fail(in.error());
  }
  // The cleanup that came with the directory source runs now, because `drop` takes its place two
  // lines down.
  if (in->Cleanup) in->Cleanup();
  in->Operation = "copy scenario";
  in->Cleanup = drop;
  in->Carried = false;
  return in;
}

Result<Service::DeploymentInput> Service::materializeInvalidDraft(const InvalidDraftSource& draft) const {
  // The name becomes a file name: checked before anything is staged.
  if (!ArtifactNameOK(draft.Name)) {
    return Fail(
        printfmt::Errorf("deploy invalid draft: scenario name %q must be a non-empty single path segment", draft.Name));
  }
  auto staging = makeStaging("ot-deploy-draft-");
  if (!staging) return Fail(printfmt::Errorf("deploy invalid draft: staging: %w", staging.error()));
  auto drop = [dir = *staging] { bundle::RemoveOrWarn(dir); };
  auto dir = PackageDir::Open(*staging);
  // A failed Open and a failed Write end up in one status, so a single branch below removes the
  // staging folder for both.
  Status wrote = dir ? dir->Write(draft.Name + ".yaml", draft.YAML) : Status(Fail(dir.error()));
  if (!wrote.ok()) {
    drop();
    return Fail(printfmt::Errorf("deploy invalid draft: writing config YAML: %w", wrote.error()));
  }
  // Config stays null, which makes claimSlug skip the model file. Of the facts only Invalid is
  // set, so the row starts without fingerprints and with no machines counted.
  DeploymentInput in;
  in.PackageDir = *staging;
  in.Name = draft.Name;
  in.Facts.Invalid = true;
  in.Operation = "deploy invalid draft";
  in.Cleanup = drop;
  return in;
}

Result<Scenario> Service::Deploy(const Context& ctx, const labscenario::Workbench& destination,
                                 const DeploySource& source) const {
  // Comes first, so that a destination refused here costs no staging.
  OT_ASSIGN_OR_RETURN(labscenario::Workbench fresh, MutableWorkbench(ctx, destination));
  OT_ASSIGN_OR_RETURN(DeploymentInput in, materializeDeployment(ctx, source));
  // Drops the staged package on every return from here on. A source that fails to materialize
  // returns before this point, which is why the functions above clean up after themselves.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() {
      if (run) run();
    }
  } cleanup{in.Cleanup};

  OT_ASSIGN_OR_RETURN(models::Slug slug, labidentity::ScenarioSlug(in.Name));
  auto claimed = claimSlug(fresh, slug, in);
  // ErrAlreadyExists means that the slug's row or its folder is taken, and a suffixed slug may
  // still be free. With ErrRowKept the first attempt left a row behind, so its error is returned
  // instead of being covered by a second attempt.
  if (!claimed && Is(claimed.error(), models::ErrAlreadyExists) && !Is(claimed.error(), ErrRowKept)) {
    // A published workbench refuses a duplicate rather than giving the scenario a suffixed slug.
    if (fresh.Record.Kind == models::WorkbenchPublished) {
      return Fail(printfmt::Errorf("%w: the published workbench already has a scenario %s",
                                Error::From(models::ErrAlreadyExists), slug.String()));
    }
    OT_ASSIGN_OR_RETURN(models::Slug suffixed, labidentity::SuffixedScenarioSlug(slug));
    // There is one retry only: if the suffixed slug is taken too, its error is returned below.
    claimed = claimSlug(fresh, suffixed, in);
  }
  if (!claimed) return Fail(claimed.error());
  Scenario created = std::move(*claimed);

  // Needs the folder that claimSlug filled, and runs while the row is still creating, so a bad
  // manifest undoes the whole deployment.
  if (in.Carried) {
    if (Status imported = importCarriedExperiments(created); !imported.ok()) {
      return Fail(rollbackDeployment(created, in.Operation + " carried experiments", imported.error()));
    }
  }
  Result<models::Scenario> ready = Fail("unset");
  if (auto injected = fault("transition")) {
    ready = Fail(*injected);
  } else {
    // Uses the caller's context, so a cancelled request can fail here. The rollback then runs on a
    // background context and is not cut short by the same cancellation.
    ready =
        deps_.Scenarios->TransitionLifecycle(ctx, created.Row.ID, models::LifecycleCreating, models::LifecycleReady);
  }
  if (!ready) return Fail(rollbackDeployment(created, in.Operation + " lifecycle", ready.error()));
  created.Row = std::move(*ready);
  // Both calls wait until the row is ready, so neither is told of a deployment that is then rolled
  // back.
  deps_.SyncContent(ctx, Opened{ContentTarget{created.Lab, created.Workbench, created.Row}});
  deps_.Changed(models::ScenarioChanged{created.Lab.ID, created.Row.ID, models::ScenarioAspectCreated});
  return created;
}

Result<Scenario> Service::claimSlug(const labscenario::Workbench& destination, const models::Slug& slug,
                                    const DeploymentInput& in) const {
  // Not the caller's context: a request cancelled between creating the row and filling the folder
  // must not stop the work halfway or block the rollback.
  const Context ctx = Context::Background();
  Result<models::Scenario> row = Fail("unset");
  if (auto injected = fault("create row")) {
    row = Fail(*injected);
  } else {
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // The row comes before the folder. If the process ends in between, a row in the creating state
    // is left to tell of the unfinished deployment.
    row = deps_.Scenarios->Create(ctx, models::CreateScenarioParams{
                                           .WorkbenchID = destination.Record.ID,
                                           .Slug = slug,
                                           .Name = in.Name,
                                           .ConfigFingerprint = in.Facts.ConfigFingerprint,
                                           .CatalogFingerprints = in.Facts.CatalogFingerprints,
                                           .MachineCount = in.Facts.MachineCount,
                                           .Metadata = in.Facts.Metadata,
                                           .Invalid = in.Facts.Invalid,
                                           .DeployedAt = models::Time(now.time_since_epoch()),
                                           .LifecycleState = models::LifecycleCreating,
                                       });
  }
  if (!row) return Fail(row.error());
  // The scenario object is needed to work out the folder, and it gets read and write permission
  // outright. shared_from_this requires the service to be owned by a shared_ptr.
  Scenario created(destination.Lab, destination.Record, *row, models::Permissions{.Read = true, .Write = true},
                   shared_from_this());
  const std::string operation = in.Operation + " content";

  // installPackage
  auto folder = ScenarioRoot(created);
  // Until the mkdir below succeeds there is no folder of this deployment, so these failures undo
  // only the row.
  if (!folder) return Fail(rollbackRow(*row, operation, folder.error(), ""));
  auto workbench_folder = WorkbenchRoot(destination);
  if (!workbench_folder) return Fail(rollbackRow(*row, operation, workbench_folder.error(), ""));
  std::error_code ec;
  // Accepts a workbench folder that already exists. A rollback leaves it in place, as other
  // scenarios may live in it.
  std::filesystem::create_directories(*workbench_folder, ec);
  if (ec) {
    return Fail(rollbackRow(*row, operation,
                            printfmt::Errorf("creating workbench folder: mkdir %s: %s", *workbench_folder, ec.message()),
                            ""));
  }
  if (auto injected = fault("create folder")) {
    return Fail(rollbackRow(*row, operation, printfmt::Errorf("creating scenario row destination: %w", *injected), ""));
  }
  // Plain mkdir fails when the folder exists, so success proves that this call made it and that a
  // rollback may delete it. A call that accepts an existing folder would lose that proof.
  if (::mkdir(folder->c_str(), 0755) != 0) {
    // Copied at once, because later library calls may change errno.
    int code = errno;
    if (code == EEXIST) {
      // Someone else's folder: a row kept by a failed rollback must not let the recovery remove it.
      return Fail(rollbackRow(*row, operation,
                              printfmt::Errorf("%w: scenario folder %s", Error::From(models::ErrAlreadyExists), *folder),
                              std::string(kForeignFolderPrefix) + *folder + ": "));
    }
    return Fail(rollbackRow(*row, operation,
                            printfmt::Errorf("creating scenario row destination: %w", sysFailure("mkdir", *folder, code)),
                            ""));
  }
  // From here the folder is ours; a failure removes it, and a failed removal keeps the row
  // "creating" so that the recovery removes both.
  auto rollbackPackage = [&](Error cause) -> Error {
    // The folder goes before the row. Were the row deleted first and the folder's removal then
    // failed, no row would point to the leftover files.
    Status removed = removeAll_(*folder);
    if (removed.ok()) return rollbackRow(*row, operation, cause, "");
    Error both = Error::Join({cause, printfmt::Errorf("removing partial scenario content: %w", removed.error())});
    Status recorded = deps_.Scenarios->RecordLifecycleError(ctx, row->ID, models::LifecycleCreating, both.message());
    // ErrRowKept makes Deploy give up instead of trying a suffixed slug while this row and its
    // folder remain.
    std::vector<Error> kept{Error::From(ErrRowKept), removed.error()};
    if (!recorded.ok()) kept.push_back(recorded.error());
    return Error::Join({printfmt::Errorf("%s: %w", operation, both),
                        printfmt::Errorf("rollback scenario row: %w", Error::Join(std::move(kept)))});
  };
  if (auto injected = fault("experiments folder")) {
    return Fail(rollbackPackage(printfmt::Errorf("creating scenario experiments folder: %w", *injected)));
  }
  // The folder is made for every scenario, also when the package brings none; one that already
  // exists is as good.
  if (::mkdir((*folder + "/experiments").c_str(), 0755) != 0 && errno != EEXIST) {
    return Fail(rollbackPackage(printfmt::Errorf("creating scenario experiments folder: %w",
                                              sysFailure("mkdir", *folder + "/experiments", errno))));
  }
  // Copies without a filter, so that a bundle's experiment folders come along for
  // importCarriedExperiments.
  if (Status copied = ostrel::CopyTree(in.PackageDir, *folder, nullptr); !copied.ok()) {
    return Fail(rollbackPackage(printfmt::Errorf("copying authored package: %w", copied.error())));
  }
  // The row now holds the scenario's identity, so a manifest from the package must not stay beside
  // it. Most packages need not have one, hence ENOENT is no failure.
  if (::unlink((*folder + "/" + std::string(bundle::kScenarioManifestFile)).c_str()) != 0 && errno != ENOENT) {
    return Fail(rollbackPackage(
        printfmt::Errorf("discarding legacy identity manifest: %w",
                      sysFailure("remove", *folder + "/" + std::string(bundle::kScenarioManifestFile), errno))));
  }
  // Null for an invalid draft, which gets no model. A model that cannot be written is only logged,
  // and the deployment goes on.
  if (in.Config) {
    model::Config config = *in.Config;
    auto written = writeSemanticModel(*folder, config, in.Name, osi::OverlayFolder{*folder});
    if (!written) {
      log::Default().Warn("writing the scenario's semantic model",
                          {{"scenario", *folder}, {"error", written.error().message()}});
    }
  }
  return created;
}

namespace {

// A carried manifest's creation time as a row time. The manifest is outside input: a time the row
// cannot hold (before 1678 or after 2261, Go's zero time among them) is the import's own time.
models::Time carriedCreatedAt(const timetext::TimePoint& t) {
  // An int64 of nanoseconds holds 9223372036 whole seconds. The limit is one less, 9223372035, so
  // that adding Nanos, a part of a second, cannot overflow.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  const int64_t seconds = t.Seconds.time_since_epoch().count();
  if (seconds < -kLimit || seconds > kLimit) {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  return models::Time(std::chrono::seconds(seconds) + t.Nanos);
}

}  // namespace

Status Service::importCarriedExperiments(const Scenario& created) const {
  const Context ctx = Context::Background();
  OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(created));
  const std::string experiments = folder + "/" + std::string(layout::kExperimentsDir);
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(experiments, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a link to a directory is passed over like a plain
    // file.
    if (it->symlink_status().type() == std::filesystem::file_type::directory) {
      names.push_back(it->path().filename().string());
    }
  }
  // A missing folder means nothing to import. Other errors, including one raised midway through
  // the listing, fail the import.
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return Fail(printfmt::Errorf("reading carried experiment directory: open %s: %s", experiments, ec.message()));
  // Directory order is unspecified; sorting gives the same order of rows, and the same first
  // failure, each time.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string dir = experiments + "/" + name;
    auto manifest = bundle::ReadExperimentManifest(dir);
    if (!manifest) return Fail(printfmt::Errorf("reading carried experiment %q: %w", name, manifest.error()));
    // The folder's name serves as the experiment's slug, so a name that is not a valid slug fails
    // the deployment.
    auto slug = models::ParseSlug(name);
    if (!slug) return Fail(printfmt::Errorf("reading carried experiment %q: %w", name, slug.error()));
    auto row = deps_.Experiments->Create(
        ctx, models::CreateExperimentParams{
                 .ScenarioID = created.Row.ID,
                 .Slug = *slug,
                 .ScenarioNameAtSeed = manifest->ScenarioName,
                 .ConfigFingerprint = manifest->ConfigFingerprint,
                 .CatalogFingerprints = models::CatalogFingerprints(manifest->CatalogFingerprints.begin(),
                                                                    manifest->CatalogFingerprints.end()),
                 .SeedCount = manifest->SeedCount,
                 .Status = carriedStatus(manifest->Status),
                 .CreatedAt = carriedCreatedAt(manifest->CreatedAt),
             });
    if (!row) return Fail(printfmt::Errorf("creating carried experiment %q row: %w", name, row.error()));
    // Deleted only after the row has taken over its facts. A manifest that is already gone is
    // fine.
    const std::string file = dir + "/" + std::string(bundle::kExperimentManifestFile);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return Fail(printfmt::Errorf("discarding carried experiment %q archive manifest: %w", name,
                                sysFailure("remove", file, errno)));
    }
  }
  return {};
}

Error Service::rollbackDeployment(const Scenario& created, const std::string& operation, const Error& cause) const {
  const Context ctx = Context::Background();
  auto folder = ScenarioRoot(created);
  // A folder path that cannot be worked out counts as a failed removal, so the row is kept and not
  // deleted while files may remain.
  Status removed = folder ? removeAll_(*folder) : Status(Fail(folder.error()));
  if (removed.ok()) return rollbackRow(created.Row, operation, cause, "");
  Status recorded =
      deps_.Scenarios->RecordLifecycleError(ctx, created.Row.ID, models::LifecycleCreating, removed.error().message());
  // The joined error keeps the cause and the reasons for the kept row apart, and Is can find each
  // of them.
  std::vector<Error> failures{Error::From(ErrRowKept), removed.error()};
  if (!recorded.ok()) failures.push_back(recorded.error());
  return Error::Join({printfmt::Errorf("%s: %w", operation, cause),
                      printfmt::Errorf("rollback scenario row: %w", Error::Join(std::move(failures)))});
}

Error Service::rollbackRow(const models::Scenario& row, const std::string& operation, const Error& cause,
                           const std::string& kept_note) const {
  const Context ctx = Context::Background();
  Status deleted = Status();
  if (auto injected = fault("delete row")) {
    deleted = Fail(*injected);
  } else {
    deleted = deps_.Scenarios->DeleteLifecycle(ctx, row.ID, models::LifecycleCreating);
  }
  // Wraps the cause, so ErrAlreadyExists from a taken folder still reaches Deploy and lets it try
  // the suffixed slug.
  if (deleted.ok()) return printfmt::Errorf("%s: %w", operation, cause);
  // The note goes in front of the stored message. For a folder that belongs to someone else it
  // carries kForeignFolderPrefix, which keeps the recovery from removing that folder.
  Status recorded = deps_.Scenarios->RecordLifecycleError(ctx, row.ID, models::LifecycleCreating,
                                                          kept_note + deleted.error().message());
  // After a taken folder and a failed delete the result matches both ErrAlreadyExists and
  // ErrRowKept, which is why Deploy tests for the second as well.
  std::vector<Error> failures{Error::From(ErrRowKept), deleted.error()};
  if (!recorded.ok()) failures.push_back(recorded.error());
  return Error::Join({printfmt::Errorf("%s: %w", operation, cause),
                      printfmt::Errorf("rollback scenario row: %w", Error::Join(std::move(failures)))});
}

}  // namespace ot::labscenario
