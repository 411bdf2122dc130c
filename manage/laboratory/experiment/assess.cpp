// Reading an experiment folder back: the frozen scenario file and its cached compile, the
// checkpoints this build loads, the verdict of what the folder allows, and loading a checkpoint.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/experiment/create.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::labexperiment {

namespace {

namespace fs = std::filesystem;

// Works on the text alone: "runs/e1/s.yaml" gives "s.yaml", a name without a slash comes back
// whole, and a path ending in a slash gives an empty string.
std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the path exists (not following a final link), or why that could not be told.
Result<bool> exists(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  // ENOTDIR means a parent in the path is a plain file, so nothing can exist below it. Any other
  // errno, such as a denied search, stays an error, so callers never mistake "could not look" for
  // "absent".
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Fail(ot::Error::New(printfmt::Sprintf("stat %s: %s", path, std::generic_category().message(errno))));
}

assessment::Replace replace(std::string why) { return assessment::Replace{std::move(why)}; }

// The newest of `ids` (ascending) that the history records, if any.
std::optional<std::string> newestRecorded(const std::vector<std::string>& ids, const ostrel::CheckpointHistory& h) {
  // Walking backwards makes the first hit the newest, which holds only while `ids` ascends. With
  // ids c1, c2, c3 and c1, c2 recorded, the answer is c2.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    if (std::find(h.Recorded.begin(), h.Recorded.end(), *it) != h.Recorded.end()) return *it;
  }
  return std::nullopt;
}

}  // namespace

// --- Frozen config --------------------------------------------------------------------------

Result<std::shared_ptr<const model::Config>> LabExperiment::frozenConfig() const {
  // Compiles from disk on each call and touches neither the cache nor a lock; ReadConfig adds the
  // caching, while Load calls this directly for a fresh config.
  auto path = ostrel::FindConfig(Dir());
  if (!path.ok()) return Fail(printfmt::Errorf("rehydrate: locating frozen YAML: %w", path.error()));
  // The folder may come from a sync or a bundle: the file must stay inside it after links resolve.
  auto bytes = files::ReadFileInFolder(Dir(), baseName(*path));
  if (!bytes.ok()) return Fail(printfmt::Errorf("rehydrate: reading experiment config: %w", bytes.error()));
  // Catalogs, topology and other relative files resolve against the deployed scenario folder.
  auto compiled = ostrel::CompileBytes(std::move(*bytes), scenarioDir(), ostrel::IgnoreSeedFiles);
  // A compile can fail by flag or by yielding no config. Both become a ValidationError carrying
  // the issues, so the dereference below is reached only with a config present.
  if (compiled.HasError || compiled.Config == nullptr) {
    return Fail(ot::Error::Typed(ValidationError{.Issues = compiled.Issues}));
  }
  // Copied so the file name can be set before the config becomes const and shared. CompileBytes
  // was handed only bytes and a folder, so the name has to be filled in here.
  auto config = std::make_shared<model::Config>(*compiled.Config);
  config->SourceFilename = baseName(*path);
  return std::shared_ptr<const model::Config>(std::move(config));
}

Result<std::shared_ptr<const model::Config>> LabExperiment::ReadConfig() {
  // The returned pointer shares ownership of the run while pointing at its config, so a caller
  // holding the config keeps the whole run alive.
  if (Facade run = ResidentRun()) return std::shared_ptr<const model::Config>(run, &run->Config());
  const std::string path = ConfigPath();
  {
    std::shared_lock lock(mu_);
    // The path is the cache key: once ConfigPath gives a different path, the entry no longer
    // matches and the file is compiled again. An edit in place under the same path is not noticed.
    if (frozen_ && frozen_->Path == path) return frozen_->Config;
  }
  // Compiled outside `mu`: two readers may compile at once, and the last one stored wins.
  OT_ASSIGN_OR_RETURN(auto config, frozenConfig());
  std::unique_lock lock(mu_);
  frozen_ = FrozenCache{path, config};
  return config;
}

// Builds the options for a run restored from a checkpoint. The root and scenario id come from the
// folder layout: for a Dir of /labs/s/x/e, three parents up is /labs and the name two parents up
// is s.
ostrel::Options LabExperiment::options(std::shared_ptr<const model::Config> config) const {
  auto record = Record();
  fs::path dir(Dir());
  auto logs = ostrel::DefaultLogs(*config);
  model::Snapshots snapshots = config->Export.Snapshots;
  // Overrides whatever the frozen config asks for; the other snapshot settings pass through
  // unchanged.
  snapshots.IncludeSystem = false;
  return ostrel::Options{
      .Config = config,
      .Population = ostrel::Restored{},
      .Root = dir.parent_path().parent_path().parent_path().string(),
      .ScenarioID = dir.parent_path().parent_path().filename().string(),
      .ExperimentID = record.Slug.String(),
      .ScenarioName = record.ScenarioNameAtSeed,
      .EventLog = logs.EventLog.On,
      .DecisionLog = logs.DecisionLog.On,
      .CreatedAt = std::chrono::time_point_cast<std::chrono::system_clock::duration>(record.CreatedAt),
      .Snapshots = snapshots,
  };
}

// --- Checkpoints and the dataset's history -----------------------------------------------------

Result<std::vector<std::string>> LabExperiment::loadableCheckpoints() const {
  fs::path dir(Dir());
  // Takes the listing's order as ascending and keeps it; newestRecorded and the callers that use
  // back() as the newest depend on that.
  auto ids = ostrel::ListCheckpointIDs(dir.parent_path().parent_path().parent_path().string(),
                                       dir.parent_path().parent_path().filename().string(), dir.filename().string());
  if (!ids.ok()) return Fail(printfmt::Errorf("listing its checkpoints: %w", ids.error()));
  std::vector<std::string> loadable;
  for (const auto& id : *ids) {
    auto zip = checkpointZip(id);
    // An id with no usable archive path is dropped without failing the whole listing.
    if (!zip.ok()) continue;
    // Only an older format is left out; an archive that fails otherwise is reported by its load.
    auto flushing = ostrel::CheckpointFlushing(*zip);
    if (!flushing.ok() && ot::Is(flushing.error(), ostrel::ErrCheckpointFormat)) continue;
    loadable.push_back(id);
  }
  return loadable;
}

Result<ostrel::CheckpointHistory> LabExperiment::datasetHistory(const std::string& path) {
  // The stamp is taken before the history is read. If the dataset changes during the read, the
  // stored stamp is already out of date, so the next call reads again instead of serving a stale
  // history.
  OT_ASSIGN_OR_RETURN(auto stamp, ostrel::StampDataset(path));
  {
    std::shared_lock lock(mu_);
    if (history_ && history_->Path == path && history_->Stamp == stamp) return history_->History;
  }
  // Read with `mu_` released, so other readers of the caches do not wait on the database. Two
  // callers may both read, and the last to finish is cached.
  OT_ASSIGN_OR_RETURN(auto history, ostrel::ReadCheckpointHistory(dataset_.Session(path)));
  std::unique_lock lock(mu_);
  history_ = HistoryCache{path, stamp, history};
  return history;
}

// Returns an empty string, not an error, when no checkpoint is loadable. Takes `files_` shared, so
// the caller must not already hold it.
Result<std::string> LabExperiment::NewestCheckpoint() {
  OT_ASSIGN_OR_RETURN(auto ids, loadableCheckpoints());
  if (ids.empty()) return std::string();
  std::shared_lock files(files_);
  if (ResidentRun() == nullptr) {
    // An unreadable history is not a failure here; the choice falls back to the highest id. With
    // c1, c2, c3 loadable and only c1, c2 recorded, c2 wins over the newer c3.
    if (auto history = datasetHistory(DatasetPath()); history.ok()) {
      if (auto recorded = newestRecorded(ids, *history)) return *recorded;
    }
  }
  return ids.back();
}

Result<bool> LabExperiment::flushing() {
  if (Facade run = ResidentRun()) return run->Flushing();
  OT_ASSIGN_OR_RETURN(auto id, NewestCheckpoint());
  // Without a checkpoint there is no archive to ask, so the answer is false.
  if (id.empty()) return false;
  OT_ASSIGN_OR_RETURN(auto zip, checkpointZip(id));
  auto flag = ostrel::CheckpointFlushing(zip);
  if (!flag.ok()) return Fail(printfmt::Errorf("reading the experiment's checkpoint %s: %w", id, flag.error()));
  return *flag;
}

Result<bool> LabExperiment::Matches(const Spec& spec) {
  // A seed count of zero or less in the spec, like an unset Flushing, means "no preference". The
  // cheap count comparison comes first, so a mismatch there never opens an archive.
  if (spec.SeedCount > 0 && spec.SeedCount != Record().SeedCount) return false;
  if (spec.Flushing) {
    OT_ASSIGN_OR_RETURN(bool flag, flushing());
    if (flag != *spec.Flushing) return false;
  }
  return true;
}

// --- Assessment ---------------------------------------------------------------------------------

Result<Assessment> LabExperiment::Assess(const Context& ctx) {
  OT_RETURN_IF_ERROR(Refresh(ctx));
  auto record = Record();
  if (record.Status == models::ExperimentError) {
    // A failed run does not make the older checkpoints worthless: one the dataset records is
    // loaded, and the row becomes "ready" only once that load succeeds.
    if (ResidentRun() == nullptr) {
      std::shared_lock files(files_);
      auto ids = loadableCheckpoints();
      // Both results are checked together: if either the listing or the history fails, the verdict
      // is the replacement below, carrying the row's last error.
      auto history = datasetHistory(DatasetPath());
      if (ids.ok() && history.ok()) {
        if (auto recorded = newestRecorded(*ids, *history)) return Assessment{assessment::Load{*recorded}};
      }
    }
    return Assessment{replace("its last run failed: " + record.LastError)};
  }
  // Neither failed nor ready, so no verdict is possible yet. This is an error wrapping
  // ErrExperimentNotReady rather than a replacement, since the experiment may still become usable.
  if (record.Status != models::ExperimentReady) {
    return Fail(printfmt::Errorf("experiment %s is %s: %w", record.ID.String(), record.Status,
                              ot::Error::From(ostrel::ErrExperimentNotReady)));
  }
  if (auto config = ReadConfig(); !config.ok()) {
    return Assessment{replace("its frozen config does not compile: " + config.error().message())};
  }
  return assessFiles();
}

Result<Assessment> LabExperiment::assessFiles() {
  // Held shared through the whole verdict, so Load, which needs it exclusively, cannot install a
  // run between the checks.
  std::shared_lock files(files_);
  if (ResidentRun() != nullptr) return Assessment{assessment::Resident{}};
  const std::string name = DatasetName();
  if (name != "dataset.duckdb") {
    auto legacy = exists(Dir() + "/dataset.duckdb");
    if (!legacy.ok()) return Assessment{replace("checking its legacy database: " + legacy.error().message())};
    if (*legacy) return Assessment{replace("its database uses the legacy generic artifact name")};
  }
  auto ids = loadableCheckpoints();
  if (!ids.ok()) return Assessment{replace(ids.error().message())};
  const std::string path = Dir() + "/" + name;
  auto present = exists(path);
  // A failed stat does not count as absence: it falls through to reading the dataset, whose own
  // failure is handled there.
  if (present.ok() && !*present) {
    if (ids->empty()) return Assessment{replace("it has no dataset and no checkpoint this build loads")};
    const std::string& newest = ids->back();
    auto zip = checkpointZip(newest);
    // Folds a missing archive path and an unreadable archive into one failure, so both give the
    // same "cannot be read" replacement.
    auto flag = zip.ok() ? ostrel::CheckpointFlushing(*zip) : Result<bool>(Fail(zip.error()));
    if (!flag.ok()) {
      return Assessment{replace(printfmt::Sprintf("its checkpoint %s cannot be read: %v", newest, flag.error()))};
    }
    if (*flag) {
      return Assessment{replace(printfmt::Sprintf(
          "its checkpoint %s is a flushing run's, and it has no dataset holding the rows that run retired", newest))};
    }
    return Assessment{assessment::Load{newest}};
  }
  auto history = datasetHistory(path);
  // A dataset that cannot be read is fatal only without a checkpoint; otherwise the newest one is
  // loaded, with no check of what was recorded.
  if (!history.ok()) {
    if (ids->empty()) {
      return Assessment{replace("it has no checkpoint, and its dataset cannot be read: " + history.error().message())};
    }
    return Assessment{assessment::Load{ids->back()}};
  }
  if (history->Interrupted) {
    // The process stopped mid-run. The rewind to a checkpoint the dataset records cuts the
    // unfinished run away, so only a dataset without one is replaced.
    if (auto recorded = newestRecorded(*ids, *history)) return Assessment{assessment::Load{*recorded}};
    return Assessment{replace("its dataset records a run that never ended (its process was stopped mid-run)")};
  }
  // After a run that ended, an unrecorded checkpoint is still acceptable, unlike in the
  // interrupted case. With c1, c2 loadable and nothing recorded, c2 is loaded here, whereas an
  // interrupted dataset would be replaced.
  if (!ids->empty()) {
    if (auto recorded = newestRecorded(*ids, *history)) return Assessment{assessment::Load{*recorded}};
    return Assessment{assessment::Load{ids->back()}};
  }
  // From here there is no checkpoint, so the dataset must stand alone. No synced turn or turn 0
  // means replacement; a synced turn of 7, say, lets the dataset be served as it is.
  if (!history->SyncedTurn)
    return Assessment{replace("it has no checkpoint, and its run stopped before it synced its dataset")};
  if (*history->SyncedTurn == 0) return Assessment{replace("it has no checkpoint, and it has never run")};
  return Assessment{assessment::Serve{}};
}

// --- Loading -----------------------------------------------------------------------------------

ot::Status LabExperiment::Load(const Context& ctx, const std::string& id) {
  // Succeeds at once when a run is already resident, whichever checkpoint it came from. The id
  // matters only when a run has to be built.
  if (ResidentRun() != nullptr) return {};
  OT_ASSIGN_OR_RETURN(auto config, frozenConfig());
  {
    std::unique_lock files(files_);
    // Checked again because the config was compiled without the lock, and another caller may have
    // installed a run meanwhile. Building a second one would compete for the same dataset.
    if (ResidentRun() != nullptr) return {};
    auto run = ostrel::NewExperiment(options(std::move(config)), dataset_);
    if (!run.ok()) return printfmt::Errorf("building its run: %w", run.error());
    if (auto loaded = (*run)->LoadCheckpoint(id); !loaded.ok()) {
      // Closed, or its dataset would stay claimed by a run nobody holds.
      closeRun(*run);
      return printfmt::Errorf("checkpoint %s: %w", id, loaded.error());
    }
    // Reached only once the checkpoint has loaded, so a failed load never installs a half-built
    // run.
    adopt(std::move(*run));
  }
  // The row may have failed since this object read it.
  if (auto refreshed = Refresh(ctx); !refreshed.ok()) {
    return printfmt::Errorf("marking the loaded experiment ready: %w", refreshed.error());
  }
  // Read after the refresh, so the decision rests on the row's current status. Only a failed row
  // is moved to ready; a row in another status is left alone.
  auto record = Record();
  if (record.Status == models::ExperimentError) {
    std::lock_guard rows(rows_);
    auto ready = store_->TransitionStatus(ctx, record.ID, models::ExperimentError, models::ExperimentReady, "");
    if (!ready.ok()) return printfmt::Errorf("marking the loaded experiment ready: %w", ready.error());
    OT_RETURN_IF_ERROR(ApplyRecord(*ready));
  }
  return {};
}

// Tries `id`, then the other checkpoints the dataset records, then the unrecorded ones, each group
// newest first. With c1 to c4 loadable, c4 asked for and c1, c3 recorded, the order is c4, c3, c1,
// c2.
ot::Status LabExperiment::LoadOrOlder(const Context& ctx, const std::string& id) {
  auto first = Load(ctx, id);
  if (first.ok()) return {};
  std::vector<ot::Error> failures{first.error()};
  std::vector<std::string> recorded, unrecorded;
  {
    // Released at the end of this block: Load takes the same lock exclusively, so calling it with
    // this one held would deadlock.
    std::shared_lock files(files_);
    auto ids = loadableCheckpoints();
    if (!ids.ok()) return ot::Error::Join({first.error(), ids.error()});
    auto history = datasetHistory(DatasetPath());
    for (auto it = ids->rbegin(); it != ids->rend(); ++it) {
      if (*it == id) continue;
      // If the history cannot be read, every candidate lands in the unrecorded group and must pass
      // the flushing test below.
      bool in_history =
          history.ok() && std::find(history->Recorded.begin(), history->Recorded.end(), *it) != history->Recorded.end();
      (in_history ? recorded : unrecorded).push_back(*it);
    }
  }
  for (const auto& candidate : recorded) {
    auto loaded = Load(ctx, candidate);
    if (loaded.ok()) return {};
    failures.push_back(loaded.error());
  }
  for (const auto& candidate : unrecorded) {
    // Without the dataset that recorded it, a flushing run's checkpoint lacks its retired rows.
    auto zip = checkpointZip(candidate);
    if (!zip.ok()) continue;
    auto flag = ostrel::CheckpointFlushing(*zip);
    // Candidates skipped here add nothing to the reported failures, which list only loads that
    // were tried.
    if (!flag.ok() || *flag) continue;
    auto loaded = Load(ctx, candidate);
    if (loaded.ok()) return {};
    failures.push_back(loaded.error());
  }
  return ot::Error::Join(std::move(failures));
}

// Not-found passes through untouched so callers can tell it from a damaged archive. For anything
// else the joined cause keeps both the general "not loadable" error and the original one findable,
// under a message of the two texts.
ot::Error LabExperiment::notLoadable(const ot::Error& err) {
  if (ot::Is(err, ostrel::ErrCheckpointNotFound)) return err;
  return ot::Error::WithCause(printfmt::Sprintf("%s: %s", ErrCheckpointNotLoadable.message(), err.message()),
                              ot::Error::Join({ot::Error::From(ErrCheckpointNotLoadable), err}));
}

// Loads into the run that Runtime supplies, unlike Load, which builds a new one and does nothing
// when a run is resident. Write permission is checked before anything else happens.
Result<std::shared_ptr<LabExperiment>> LabExperiment::LoadCheckpoint(const Context& ctx, const models::Actor& actor,
                                                                     const std::string& id) {
  (void)ctx;
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/true));
  OT_ASSIGN_OR_RETURN(auto run, Runtime());
  std::unique_lock files(files_);
  // Only ids of the generated form name an archive; anything else never reaches the disk.
  if (!ostrel::IsCheckpointID(id)) {
    return Fail(printfmt::Errorf("checkpoint %s: %w", id, ot::Error::From(ostrel::ErrCheckpointNotFound)));
  }
  auto zip = checkpointZip(id);
  // A path that cannot be formed, a failed stat and a missing file all end as
  // ErrCheckpointNotFound below.
  auto present = zip.ok() ? exists(*zip) : Result<bool>(false);
  if (!present.ok() || !*present) {
    return Fail(printfmt::Errorf("checkpoint %s: %w", id, ot::Error::From(ostrel::ErrCheckpointNotFound)));
  }
  if (auto loaded = run->LoadCheckpoint(id); !loaded.ok()) return Fail(notLoadable(loaded.error()));
  adopt(run);
  // Hands back this same object, which must therefore already be owned by a shared_ptr.
  return shared_from_this();
}

}  // namespace ot::labexperiment
