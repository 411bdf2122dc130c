// Writing an experiment's checkpoint archives, listing them, and the checkpoint history of a
// result dataset.
#include "core/experiment/checkpoints.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/checkpointzip/meta.h"
#include "core/engine/runtime/checkpoint/run_checkpoint.h"
#include "core/experiment/experiment.h"
#include "core/experiment/run_dataset.h"
#include "core/filesystem/filelayout/ids.h"
#include "core/filesystem/filelayout/paths.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::experiment {

namespace fs = std::filesystem;

// With `flushing` false the answer is true for any id, without a look at the history. With it
// true, the id must be recorded in a dataset that is itself marked as flushing. For Recorded {"a"}
// and Flushing true, Holds("a", true) is true, Holds("b", true) is false and Holds("b", false) is
// true.
bool CheckpointHistory::Holds(const std::string& checkpoint_id, bool flushing) const {
  if (!flushing) return true;
  return Flushing && std::find(Recorded.begin(), Recorded.end(), checkpoint_id) != Recorded.end();
}

// Takes the ids from the archive names alone, without opening an archive or asking the dataset, so
// an id listed here need not be recorded there.
Result<std::vector<std::string>> ListCheckpointIDs(const std::string& root, const std::string& scenario_id,
                                                   const std::string& experiment_id) {
  const std::string dir = filelayout::CheckpointsDir(root, scenario_id, experiment_id);
  std::vector<std::string> ids;
  // An empty path gives an empty list, not an error.
  if (dir.empty()) return ids;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that does not exist means no checkpoints. This test has to come before the general
  // one, which would turn it into a failure.
  if (ec == std::errc::no_such_file_or_directory) return ids;
  if (ec) return Fail(printfmt::Sprintf("listing checkpoints: open %s: %s", dir, ec.message()));
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // Hidden names are partial files of archives still being written.
    if (name.starts_with(".") || !name.ends_with(".zip") || name.size() == 4) continue;
    // When the entry's type cannot be read, this overload returns false, so the entry is kept as
    // if it were a file.
    if (entry.is_directory(ec)) continue;
    // A name that is no checkpoint id is no archive a load would take.
    if (!IsCheckpointID(name.substr(0, name.size() - 4))) continue;
    ids.push_back(name.substr(0, name.size() - 4));
  }
  // Directory iteration has no set order; sorting makes the result repeatable.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Runs four queries in one read session, so that the fields of the history describe the same state
// of the dataset. A failed query ends the reader and the half-filled history is dropped for the
// error. A missing row or a value of another type is no error: the field keeps its default.
Result<CheckpointHistory> ReadCheckpointHistory(const ReadSession& session) {
  CheckpointHistory h;
  ot::Status s = session([&](const model::DatasetQuery& q) -> ot::Status {
    const Context ctx = Context::Background();
    // The inner SELECT is NULL when the key is missing, and coalesce turns that into false, so the
    // query still gives one row.
    OT_ASSIGN_OR_RETURN(model::DatasetRows flushing,
                        q(ctx, 0, "SELECT coalesce((SELECT value = 'true' FROM ot.meta WHERE key = ?), false)",
                          {std::any(std::string("flushing"))}));
    if (!flushing.Rows.empty() && !flushing.Rows[0].empty()) {
      // The pointer form of any_cast gives null for another type, where the value form would
      // throw.
      if (const bool* b = std::any_cast<bool>(&flushing.Rows[0][0])) h.Flushing = *b;
    }
    OT_ASSIGN_OR_RETURN(model::DatasetRows recorded,
                        q(ctx, 0, "SELECT checkpoint_id FROM ot.checkpoints ORDER BY checkpoint_id", {}));
    for (const auto& row : recorded.Rows) {
      if (const std::string* id = row.empty() ? nullptr : std::any_cast<std::string>(&row[0]))
        h.Recorded.push_back(*id);
    }
    OT_ASSIGN_OR_RETURN(model::DatasetRows running,
                        q(ctx, 0, "SELECT count(*) FROM ot.runs WHERE status = ?", {std::any(std::string("running"))}));
    // Any run still marked as running makes the history interrupted: a count of 1 gives true, 0
    // gives false.
    if (!running.Rows.empty() && !running.Rows[0].empty()) {
      if (const int64_t* n = std::any_cast<int64_t>(&running.Rows[0][0])) h.Interrupted = *n > 0;
    }
    // TRY_CAST gives NULL for text that is no whole number, where a plain CAST would fail the
    // query and with it the whole read. A stored "42" becomes 42.
    OT_ASSIGN_OR_RETURN(model::DatasetRows synced,
                        q(ctx, 0, "SELECT TRY_CAST(value AS BIGINT) FROM ot.meta WHERE key = ?",
                          {std::any(std::string("synced_turn"))}));
    if (!synced.Rows.empty() && !synced.Rows[0].empty()) {
      if (const int64_t* t = std::any_cast<int64_t>(&synced.Rows[0][0])) h.SyncedTurn = *t;
    }
    return {};
  });
  if (!s.ok()) return Fail(printfmt::Errorf("reading the dataset's checkpoints: %w", s.error()));
  return h;
}

namespace {

// A private staging folder in the system's temporary folder, removed with everything in it when
// the value goes.
struct stagingDir {
  // Empty means there is nothing to remove.
  std::string path;
  // Used when the removal fails, so it must be set whenever path is, and must outlive this value.
  log::Logger* logger = nullptr;
  ~stagingDir() {
    if (path.empty()) return;
    std::error_code ec;
    // The error code form reports a failed removal in `ec`, and it is only logged: leftovers do
    // not change the checkpoint's result, and an exception leaving a destructor would end the
    // program.
    fs::remove_all(path, ec);
    if (ec) logger->Warn("checkpoint: cleaning staging directory", {{"dir", path}, {"error", ec.message()}});
  }
};

// mkdtemp replaces the six X's in place, so `pattern` is both the template and the result: root
// "/tmp" may give "/tmp/ot-checkpoint-a1B2c3". Only the last folder is created, so `root` must
// exist.
Result<std::string> makeStagingDir(const std::string& root) {
  std::string pattern = root + "/ot-checkpoint-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return Fail(printfmt::Sprintf("creating checkpoint staging directory: mkdir %s: %s", pattern,
                               std::error_code(errno, std::generic_category()).message()));
  }
  return pattern;
}

}  // namespace

// Writes the archive first and commits its record second, so a failed write leaves no record of a
// checkpoint. When the commit fails, the call returns an error and the checkpointed state stays as
// it was.
Result<PersistOutcome> Experiment::Persist() {
  if (ReadOnly()) return Fail(Error::From(ErrReadOnlyRun));
  // Held exclusively to the end, so the turn, the archive, the record and the generation belong to
  // one state. Whatever is called below must not lock mu_ again; that includes ReadOnly(), which
  // writeCheckpointZip calls.
  std::unique_lock lock(mu_);
  if (closed_ || data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
  // Read once, so that the id and the dataset's record carry the same time.
  const auto createdAt = std::chrono::system_clock::now();
  const int64_t turn = sim_->Turn;
  const std::string id = filelayout::CheckpointSegment(createdAt, turn, filelayout::NewID());
  const std::string archive = filelayout::CheckpointDir(root_, scenarioID_, experimentID_, id) + ".zip";
  ot::Status written;
  try {
    written = writeCheckpointZip(archive);
  } catch (const std::exception& ex) {
    // Allocation, JSON and the archive library throw; the staging folder's guard has removed it.
    written = Error::New(printfmt::Sprintf("unexpected failure: %s", ex.what()));
  }
  if (!written.ok()) return Fail(printfmt::Errorf("persist: writing checkpoint: %w", written.error()));
  ot::Status recorded =
      data_ == nullptr
          ? ot::Status(Error::From(ErrExperimentClosed))
          : data_->ds->Commit({dataset::CheckpointRecord{.id = id, .turn = turn, .created_at = createdAt}});
  if (!recorded.ok()) {
    return Fail(printfmt::Errorf("persist: recording checkpoint %s in the dataset: %w", id, recorded.error()));
  }
  checkpointed_ = true;
  // Ties the checkpoint to this generation: saved at 3, it no longer counts once generation_ is 4.
  checkpointedGeneration_ = generation_;
  return PersistOutcome{.CheckpointID = id, .Turn = turn, .Location = archive};
}

// Expects the caller to hold mu_. Collects the run's state, the config and the meta in a staging
// folder and zips them as the last step, since the zip takes what the folder holds at that moment.
// The guard removes the folder on every way out.
ot::Status Experiment::writeCheckpointZip(const std::string& archive) {
  const model::Config& cfg = *sim_->Config;
  // A config without a source file name falls back to the scenario's name: "demo" reads
  // "demo.yaml".
  const std::string configName = cfg.SourceFilename.empty() ? scenarioName_ + ".yaml" : cfg.SourceFilename;
  // Read before the staging folder exists, so a missing config fails with nothing to clean up.
  auto yaml = files::ReadFileInFolder(Dir(), configName);
  if (!yaml) return printfmt::Errorf("reading experiment config YAML %q: %w", Dir() + "/" + configName, yaml.error());
  OT_ASSIGN_OR_RETURN(std::string staged, makeStagingDir(stagingRoot_));
  const stagingDir staging{.path = staged, .logger = &logger()};
  // Persist made its check before waiting for the lock; this one catches a run that became
  // read-only since.
  if (ReadOnly()) return Error::From(ErrReadOnlyRun);
  if (ot::Status s = runtime::WriteCheckpoint(sim_.get(), staged); !s.ok()) {
    return printfmt::Errorf("checkpoint experiment: %w", s.error());
  }
  if (ot::Status s = checkpointzip::WriteConfig(staged, *yaml); !s.ok()) {
    return printfmt::Errorf("staging embedded config: %w", s.error());
  }
  const checkpointzip::Meta meta{.ZipFormatVersion = checkpointzip::kZipFormatVersion,
                                 .ScenarioName = scenarioName_,
                                 .ConfigFingerprint = cfg.ConfigFingerprint,
                                 .Turn = sim_->Turn,
                                 .ConfigFile = std::string(checkpointzip::kConfigFile)};
  if (ot::Status s = checkpointzip::WriteMeta(staged, meta); !s.ok()) {
    return printfmt::Errorf("staging checkpoint zip meta: %w", s.error());
  }
  // The zip is built under the partial name that WriteFileAtomic passes in, not under the
  // archive's own.
  if (ot::Status s =
          fsutil::WriteFileAtomic(archive, [&](const std::string& partial) { return fsutil::ZipDir(staged, partial); });
      !s.ok()) {
    return printfmt::Errorf("zipping checkpoint: %w", s.error());
  }
  return {};
}

// Takes mu_ shared, so it waits while Persist is writing and must not be called by code that
// already holds the lock.
bool Experiment::Checkpointed() const {
  std::shared_lock lock(mu_);
  return checkpointed_ && checkpointedGeneration_ == generation_;
}

}  // namespace ot::experiment
