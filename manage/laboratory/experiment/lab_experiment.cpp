/*
 * Keeps one experiment's row, folder and resident run in step through loading, resting,
 * replacement and deletion. Three locks divide the work: mu_ guards the fields and is mostly held
 * briefly, files_ is shared by readers of the run and exclusive for whoever closes it or changes
 * the folder, and rows_ orders changes of the row. Where locks nest, files_ or rows_ is taken
 * before mu_. A run at rest is a checkpoint named by a marker file, and heldRun brings a run back
 * through the acquirer when a reader needs one.
 */
#include "manage/laboratory/experiment/lab_experiment.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <shared_mutex>
#include <system_error>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "data/models/errors.h"

namespace ot::labexperiment {

namespace {

namespace fs = std::filesystem;

// The marker holds one checkpoint id and a line feed; anything longer came from elsewhere.
constexpr uint64_t kMaxMarkerBytes = 256;
constexpr std::string_view kMarkerName = "automatic";

std::string trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a rename or removal inside `dir` durable before the next step relies on it.
ot::Status syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return printfmt::Errorf("syncing folder %q: %s", dir, std::generic_category().message(errno));
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int saved = errno;
  ::close(fd);
  if (rc != 0) return printfmt::Errorf("syncing folder %q: %s", dir, std::generic_category().message(saved));
  return {};
}

// A folder that is already gone counts as removed, so a deletion that stopped halfway can be
// repeated.
ot::Status removeFolder(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return ot::Error::New(printfmt::Sprintf("removing %q: %s", dir, ec.message()));
  return {};
}

}  // namespace

Result<std::shared_ptr<LabExperiment>> LabExperiment::New(const models::ResolvedExperiment& record,
                                                          layout::Resolver resolver,
                                                          std::shared_ptr<stores::ExperimentStore> store,
                                                          ostrel::DatasetBackend dataset, Changed changed) {
  // Resolved first: a failure leaves no object behind, and the resolver is moved away further
  // down. No acquirer is set here, so until SetAcquirer is called heldRun fails when no run is
  // resident.
  OT_ASSIGN_OR_RETURN(auto dir, resolver.ContentRoot(layout::ResolvedExperimentTarget{record}));
  std::shared_ptr<LabExperiment> e(new LabExperiment());
  e->record_ = record;
  e->dir_ = std::move(dir);
  e->store_ = std::move(store);
  e->layout_ = std::move(resolver);
  e->dataset_ = std::move(dataset);
  e->changed_ = std::move(changed);
  return e;
}

// The last holder lets the run go; the registry drops it first, so this only closes a run left
// behind by a caller that forgot to.
LabExperiment::~LabExperiment() { closeRun(takeRuntime()); }

// --- Record and folder -------------------------------------------------------------------------

models::ResolvedExperiment LabExperiment::Record() const {
  std::shared_lock lock(mu_);
  return record_;
}

ot::Status LabExperiment::ApplyRecord(const models::ResolvedExperiment& record) {
  // Resolved before anything is changed, so a failure keeps the old record and folder. Both are
  // then set under one lock, and no reader sees a new record with an old folder.
  OT_ASSIGN_OR_RETURN(auto dir, layout_.ContentRoot(layout::ResolvedExperimentTarget{record}));
  std::unique_lock lock(mu_);
  record_ = record;
  dir_ = std::move(dir);
  return {};
}

ot::Status LabExperiment::Refresh(const Context& ctx) {
  // Covers both the read and the apply, so a status change made in between cannot be overwritten
  // by the older row. Delete takes this lock only after Refresh has returned.
  std::lock_guard rows(rows_);
  auto current = Record();
  OT_ASSIGN_OR_RETURN(auto fresh, store_->GetByID(ctx, current.ScenarioID, current.ID));
  return ApplyRecord(fresh);
}

std::string LabExperiment::Dir() const {
  std::shared_lock lock(mu_);
  return dir_;
}

// Prefers the experiment's own file, then the deployed file's name placed in this folder, then the
// scenario name from the row. With /data/shop/shop.yaml deployed and no own file,
// /data/shop/experiments/default gives /data/shop/experiments/default/shop.yaml. The last two
// results may name a file that does not exist.
std::string LabExperiment::configPathOf(const std::string& dir, const models::ResolvedExperiment& record) const {
  if (auto own = ostrel::FindConfig(dir); own.ok()) return *own;
  std::string scenario_dir = fs::path(dir).parent_path().parent_path().string();
  if (auto deployed = ostrel::FindConfig(scenario_dir); deployed.ok()) return dir + "/" + baseName(*deployed);
  return dir + "/" + record.ScenarioNameAtSeed + ".yaml";
}

std::string LabExperiment::ConfigPath() const {
  std::string dir;
  models::ResolvedExperiment record;
  {
    // Folder and record are copied together so they match; the disk is searched after the lock is
    // released.
    std::shared_lock lock(mu_);
    dir = dir_;
    record = record_;
  }
  return configPathOf(dir, record);
}

std::string LabExperiment::DatasetName() const {
  std::string name = baseName(ConfigPath());
  // Only the last extension goes: shop.v2.yaml gives shop.v2.duckdb.
  auto dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name + ".duckdb";
}

std::string LabExperiment::checkpointsDir() const { return Dir() + "/checkpoints"; }

Result<std::string> LabExperiment::checkpointZip(const std::string& id) const {
  return layout_.CheckpointZip(layout::ResolvedExperimentTarget{Record()}, id);
}

// --- Resident run ------------------------------------------------------------------------------

LabExperiment::Facade LabExperiment::ResidentRun() const {
  std::shared_lock lock(mu_);
  return runtime_;
}

void LabExperiment::SetAcquirer(Acquirer acquire) {
  std::unique_lock lock(mu_);
  acquire_ = std::move(acquire);
}

// The swap happens under mu_ but the old run is closed outside it, so a slow close does not block
// readers of the fields. Installing the run that is already resident closes nothing.
void LabExperiment::ReplaceRuntime(Facade run) {
  Facade previous;
  {
    std::unique_lock lock(mu_);
    previous = std::exchange(runtime_, run);
  }
  if (previous != run) closeRun(previous);
}

// Taking and clearing in one step means only one caller receives the run, and that caller must
// close it.
LabExperiment::Facade LabExperiment::takeRuntime() {
  std::unique_lock lock(mu_);
  return std::exchange(runtime_, nullptr);
}

// Seed count and creation time are set before the run becomes visible to others. The run must not
// be null.
void LabExperiment::adopt(Facade run) {
  auto record = Record();
  run->SetSeedCount(ostrel::NewSeedCount(record.SeedCount));
  run->SetCreatedAt(record.CreatedAt);
  ReplaceRuntime(std::move(run));
}

void LabExperiment::closeRun(const Facade& run) const {
  if (run == nullptr) return;
  auto closed = run->Close();
  // A run that was already closed counts as success. Other failures are logged, as callers have
  // nothing left to undo.
  if (closed.ok() || ot::Is(closed.error(), ostrel::ErrExperimentClosed)) return;
  log::Default().Error("closing an experiment's run", {{"experiment", run->ExperimentID()}, {"error", closed.error()}});
}

// The exclusive lock waits for readers that got the run through heldRun. The run is closed in
// either mode; even a failed checkpoint is only logged, whereas ReleaseAtRest keeps the run.
void LabExperiment::DropRuntime(Drop how) {
  std::unique_lock files(files_);
  Facade run = takeRuntime();
  if (run == nullptr) return;
  switch (how) {
    case Drop::kDiscardDrift:
      break;
    case Drop::kAtRest:
      if (auto rested = putToRest(run); !rested.ok()) {
        log::Default().Warn("checkpointing a dropped run; it loads from its previous checkpoint, if any",
                            {{"experiment", run->ExperimentID()}, {"error", rested.error()}});
      }
      break;
  }
  closeRun(run);
}

ot::Status LabExperiment::ReleaseAtRest() {
  // The managed run's end records the row's outcome; the run goes only after that.
  Done()->Wait();
  // Taken after the wait, so readers are not shut out while a run finishes. The resident run is
  // looked up again below because it may have changed or gone by then.
  std::unique_lock files(files_);
  Facade run = ResidentRun();
  if (run == nullptr) return {};
  if (auto rested = putToRest(run); !rested.ok()) {
    return printfmt::Errorf("experiment %s stays live: saving its run failed: %w", Record().ID.String(),
                            rested.error());
  }
  // Reached only once the run was put to rest; a failed save returns earlier with the run still
  // resident.
  closeRun(takeRuntime());
  return {};
}

Result<LabExperiment::Facade> LabExperiment::heldRun(std::shared_lock<sync::RWMutex>& files) {
  // Each pass that finds the run gone again means another experiment's admission went through.
  for (;;) {
    if (Facade run = ResidentRun()) {
      files = std::shared_lock(files_);
      // The run may have been dropped between the first look and the lock. If it is still the same
      // one, the shared lock now keeps DropRuntime and the other exclusive holders out until the
      // caller lets go.
      if (ResidentRun() == run) return run;
      // Released before the next pass, which may call the acquirer; an acquirer that needs files_
      // exclusively would otherwise wait on this thread.
      files.unlock();
      continue;
    }
    Acquirer acquire;
    {
      // Copied out and called without mu_, because an acquirer that installs a run through
      // ReplaceRuntime needs that lock.
      std::shared_lock lock(mu_);
      acquire = acquire_;
    }
    if (!acquire) return Fail(ot::Error::From(ostrel::ErrExperimentNotReady));
    OT_RETURN_IF_ERROR(acquire(Context::Background()));
  }
}

// Does not wait for files_: a false flag means it was busy and nothing is held. On true the caller
// must call the release exactly once, while this object still exists, since the callback captures
// it as a bare pointer.
std::pair<LabExperiment::Release, bool> LabExperiment::TryReadFiles() {
  if (!files_.try_lock_shared()) return {nullptr, false};
  Facade run = ResidentRun();
  if (run == nullptr) return {[this] { files_.unlock_shared(); }, true};
  auto [release_run, held] = run->TryHold();
  if (!held) {
    files_.unlock_shared();
    return {nullptr, false};
  }
  // The copy of `run` keeps the facade alive until its hold is released.
  return {[this, run, release_run] {
            // Undone in reverse order: the hold on the run goes first, then the lock that keeps
            // the run in place.
            release_run();
            files_.unlock_shared();
          },
          true};
}

std::pair<LabExperiment::Release, bool> LabExperiment::TryReplaceFiles() {
  if (!files_.try_lock()) return {nullptr, false};
  {
    // mu_ stays held across TryClose so nobody can pick up the run while it closes. If the run is
    // busy, both locks are released and the run stays resident.
    std::unique_lock lock(mu_);
    if (runtime_ != nullptr) {
      auto [taken, closed] = runtime_->TryClose();
      if (!taken) {
        lock.unlock();
        files_.unlock();
        return {nullptr, false};
      }
      // A close that was taken but reported an error still ends the run; the error is only logged
      // and the caller may replace the files.
      if (!closed.ok()) {
        log::Default().Error("closing an experiment's run before its files are replaced",
                             {{"experiment", runtime_->ExperimentID()}, {"error", closed.error()}});
      }
      runtime_ = nullptr;
    }
  }
  return {[this] { files_.unlock(); }, true};
}

// --- Putting a run to rest ---------------------------------------------------------------------

std::string LabExperiment::automaticCheckpoint() const {
  // The marker may have come with a bundle or a sync: bounded read, and only an id of the
  // generated form names an archive.
  auto text = files::ReadFileInFolder(checkpointsDir(), kMarkerName, kMaxMarkerBytes);
  if (!text.ok()) return "";
  // The marker is written with a line feed, which has to go before the id is checked.
  std::string id = trimSpace(*text);
  if (id.empty()) return "";
  if (!ostrel::IsCheckpointID(id)) {
    log::Default().Warn("skipping an automatic-checkpoint marker that names no checkpoint", {{"experiment", Dir()}});
    return "";
  }
  return id;
}

// The order is new marker, sync, then removal of the old archive. Stopping at any step leaves the
// old archive in place, so a marker that still names it keeps working. Failures are logged and not
// returned, because the new checkpoint itself already exists.
void LabExperiment::replaceAutomaticCheckpoint(const std::string& previous, const std::string& id) {
  std::string dir = checkpointsDir();
  if (auto written = ostrel::WriteFileBytes(dir + "/" + std::string(kMarkerName), id + "\n"); !written.ok()) {
    log::Default().Warn("recording an automatic checkpoint", {{"checkpoint", id}, {"error", written.error()}});
    return;
  }
  // With no earlier id there is nothing to remove, and with an equal id the archive is the one the
  // marker now names.
  if (previous.empty() || previous == id) return;
  // The new marker must be on disk before the archive it replaces goes away.
  if (auto synced = syncFolder(dir); !synced.ok()) {
    log::Default().Warn("recording an automatic checkpoint", {{"checkpoint", id}, {"error", synced.error()}});
    return;
  }
  auto zip = checkpointZip(previous);
  if (!zip.ok()) return;
  std::error_code ec;
  if (!fs::remove(*zip, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    log::Default().Warn("removing the automatic checkpoint a newer one replaced",
                        {{"checkpoint", previous}, {"error", ec.message()}});
  }
}

ot::Status LabExperiment::putToRest(const Facade& run) {
  run->Done()->Wait();
  // A refused request does not count as a failed run, so such a run is still checkpointed. Any
  // other error returns success without saving, which lets callers go on to close the run and fall
  // back on the earlier checkpoint.
  if (auto err = run->Err(); err && ot::As<ostrel::RequestRefusedError>(*err) == nullptr) {
    log::Default().Warn("dropping a run whose last run failed; it is not checkpointed",
                        {{"experiment", run->ExperimentID()}, {"error", *err}});
    return {};
  }
  if (run->Checkpointed()) return {};
  std::string previous = automaticCheckpoint();
  auto persisted = run->Persist();
  // Returned before the marker is touched, so the previous checkpoint stays the automatic one.
  if (!persisted.ok()) return persisted.error();
  replaceAutomaticCheckpoint(previous, persisted->CheckpointID);
  return {};
}

// --- Outcome surface ---------------------------------------------------------------------------

std::string LabExperiment::Status() const {
  Facade run;
  std::string status;
  {
    std::unique_lock lock(mu_);
    run = runtime_;
    status = record_.Status;
  }
  // The row's status wins; the run is asked only when the row has none, and outside mu_.
  if (!status.empty() || run == nullptr) return status;
  return std::string(ostrel::StatusText(run->Status()));
}

// A managed run's signal comes first, then the resident run's own. With neither, a shared
// completed signal lets waiters return at once.
std::shared_ptr<sync::Signal> LabExperiment::Done() const {
  static const std::shared_ptr<sync::Signal> alreadyDone = sync::Signal::Completed();
  std::unique_lock lock(mu_);
  if (managedDone_ != nullptr) return managedDone_;
  if (runtime_ != nullptr) return runtime_->Done();
  return alreadyDone;
}

ot::Status LabExperiment::Wait(const Context& ctx) const { return Done()->Wait(ctx); }

// Looks for the managed error, then the resident run's, then the row's last error text, and
// returns the first one found.
std::optional<ot::Error> LabExperiment::Err() const {
  Facade run;
  std::string last_error;
  {
    std::unique_lock lock(mu_);
    if (managedErr_) return managedErr_;
    run = runtime_;
    last_error = record_.LastError;
  }
  if (run != nullptr) {
    if (auto err = run->Err()) return err;
  }
  if (!last_error.empty()) return ot::Error::New(last_error);
  return std::nullopt;
}

// --- Caller check, persisting and deletion -----------------------------------------------------

ot::Status LabExperiment::authorize(const models::Actor& actor, bool write) const {
  auto record = Record();
  auto id = record.ID.String();
  auto scenario = actor.Built() ? actor.Objects().Scenario : std::nullopt;
  // An actor that was not built, one for another scenario and one without read permission all get
  // the same not-found error, so the answer does not reveal that the experiment exists. Only a
  // caller who may read learns that it is read-only.
  if (!scenario || scenario->Scenario.ID != record.ScenarioID || !scenario->Permissions.Read) {
    return printfmt::Errorf("experiment %s: %w", id, ot::Error::From(models::ErrNotFound));
  }
  if (write && !scenario->Permissions.Write) {
    return printfmt::Errorf("experiment %s: %w", id, ot::Error::From(models::ErrReadOnly));
  }
  return {};
}

Result<ostrel::PersistOutcome> LabExperiment::Persist(const models::Actor& actor) {
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/true));
  OT_ASSIGN_OR_RETURN(auto run, Runtime());
  return run->Persist();
}

void LabExperiment::tell(const models::Change& change) const {
  if (changed_) changed_(change);
}

ot::Status LabExperiment::Delete(const Context& ctx) {
  OT_RETURN_IF_ERROR(Refresh(ctx));
  auto record = Record();
  // A row already marked deleting skips the transition, so a deletion that failed later on can be
  // resumed. Otherwise only ready and error rows may be deleted; one still being created is
  // refused.
  if (record.Status != models::ExperimentDeleting) {
    if (record.Status != models::ExperimentReady && record.Status != models::ExperimentError) {
      return ot::Error::From(ostrel::ErrExperimentNotReady);
    }
    std::lock_guard rows(rows_);
    // Names the status that was just read, so if another task moved the row since, the store
    // reports a conflict instead of overwriting that change.
    auto moved = store_->TransitionStatus(ctx, record.ID, record.Status, models::ExperimentDeleting, "");
    if (!moved.ok()) {
      if (ot::Is(moved.error(), models::ErrStatusConflict)) return ErrStatusConflict();
      return moved.error();
    }
    OT_RETURN_IF_ERROR(ApplyRecord(*moved));
    record = *moved;
  }
  {
    std::unique_lock files(files_);
    closeRun(takeRuntime());
    // Content goes before the row. If removal fails, the row stays as deleting and a later call
    // can finish the job. The run is closed without a checkpoint, since its folder is about to go.
    if (auto removed = removeFolder(Dir()); !removed.ok()) {
      return printfmt::Errorf("deleting experiment content: %w", removed.error());
    }
  }
  OT_RETURN_IF_ERROR(store_->DeleteByID(ctx, record.ID));
  // Told after the locks are released and the row is gone, with the record as it stood when
  // deleting.
  tell(models::ExperimentChanged{.Experiment = record, .Aspect = models::ExperimentRemoved});
  return {};
}

// Clean-up for Create: no status check, no transition and no change told. If the folder cannot be
// removed the row is kept, so it still points at the content left behind.
ot::Status LabExperiment::discard(const Context& ctx) {
  {
    std::unique_lock files(files_);
    closeRun(takeRuntime());
    if (auto removed = removeFolder(Dir()); !removed.ok()) {
      return printfmt::Errorf("discarding experiment content: %w", removed.error());
    }
  }
  return store_->DeleteByID(ctx, Record().ID);
}

}  // namespace ot::labexperiment
