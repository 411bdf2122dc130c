// Loading a checkpoint archive back into the facade, and bringing the dataset back to the
// checkpoint's turn (cut back, or started again) before the restored run takes over.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>

#include "base/printfmt/printfmt.h"
#include "core/engine/checkpointzip/meta.h"
#include "core/engine/runtime/checkpoint/run_checkpoint.h"
#include "core/engine/runtime/logs/snapshots.h"
#include "core/experiment/checkpoints.h"
#include "core/experiment/experiment.h"
#include "core/experiment/run_dataset.h"
#include "core/filesystem/filelayout/paths.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "core/sqlname/sqlname.h"

namespace ot::experiment {

namespace fs = std::filesystem;

// Reads the turn out of an id: the part -t0000042- gives 42. An id of another form, or a turn too
// large for int64_t, gives nullopt, and removeCheckpoints then leaves the archive alone.
std::optional<int64_t> CheckpointIDTurn(std::string_view id) {
  if (!IsCheckpointID(id)) return std::nullopt;
  // 17 is the length of the fixed front: 8 digits, a dash, 6 digits and the two characters -t.
  // IsCheckpointID has already made sure that the string is longer than that.
  const std::string_view rest = id.substr(17);
  const std::string_view digits = rest.substr(0, rest.find('-'));
  int64_t turn = 0;
  for (char c : digits) {
    // Tested before multiplying, since signed overflow is undefined. After 922337203685477580 a
    // final 7 just fits and gives the largest int64_t, while an 8 makes the right side one smaller
    // and is refused.
    if (turn > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    turn = turn * 10 + (c - '0');
  }
  return turn;
}

// Guards every place where an id becomes part of a path: digits, dashes, the letter t and
// lowercase hex leave no room for a slash or a dot. The form alone is checked, not whether the
// digits make a real date.
bool IsCheckpointID(std::string_view id) {
  // yyyymmdd-hhmmss-t<turn, 7 digits or more>-<12 lowercase hex digits>
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The sum is 37, the shortest possible id. It also keeps the fixed positions below in range, as
  // substr throws when it starts past the end.
  if (id.size() < 8 + 1 + 6 + 2 + 7 + 1 + 12) return false;
  if (!digits(id.substr(0, 8)) || id[8] != '-' || !digits(id.substr(9, 6)) || id.substr(15, 2) != "-t") return false;
  const std::string_view rest = id.substr(17);
  const size_t dash = rest.find('-');
  // The dash's position is the number of turn digits, so -t42- is refused with 2 and a turn of 8
  // digits or more passes.
  if (dash == std::string_view::npos || dash < 7 || !digits(rest.substr(0, dash))) return false;
  const std::string_view random = rest.substr(dash + 1);
  // Exactly 12 characters must follow, which also rules out anything appended to the id.
  return random.size() == 12 && std::all_of(random.begin(), random.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// Loads extract into folders of this prefix under the checkpoints folder.
constexpr std::string_view kExtractionPrefix = ".ot-load-";

// Extractions that a stopped process left behind (the guard below removes the others).
void removeStaleExtractions(const std::string& checkpoints, log::Logger& logger) {
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing; the loop just
  // ends, because cleaning up must not stop a load.
  for (fs::directory_iterator it(checkpoints, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // is_directory follows links, so the symlink test is needed to leave alone a link that merely
    // has the prefix.
    if (!name.starts_with(kExtractionPrefix) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    // Kept apart from ec, so a folder that cannot be removed is logged and the loop carries on
    // with the next.
    std::error_code removeErr;
    fs::remove_all(it->path(), removeErr);
    if (removeErr) {
      logger.Warn("removing a stale checkpoint extraction",
                  {{"dir", it->path().string()}, {"error", removeErr.message()}});
    }
  }
}

// A private folder for one load's extraction, removed with everything in it when the value goes.
struct extractionDir {
  std::string path;
  ~extractionDir() {
    // Errors are dropped here, as a destructor cannot report them. A folder left behind is picked
    // up by removeStaleExtractions at a later load.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Adds up the row ranges of the retired segments. The upper end is exclusive: ranges 0 to 100 and
// 100 to 160 make 160 rows. checkRetiredRows compares this with the dataset.
int64_t retiredRows(const store::Archetype& arch) {
  int64_t rows = 0;
  for (int64_t s = 0; s < arch.SegmentCount(); ++s) {
    if (arch.SegmentRetired(s)) {
      const auto [lo, hi] = arch.SegmentRowRange(s);
      rows += hi - lo;
    }
  }
  return rows;
}

}  // namespace

ot::Status Experiment::LoadCheckpoint(const std::string& id) {
  // Exclusive for the whole load, because it replaces the run and the dataset that readers under
  // the shared lock use.
  std::unique_lock lock(mu_);
  if (closed_) return Error::From(ErrExperimentClosed);
  try {
    return loadCheckpointLocked(id);
  } catch (const std::exception& ex) {
    // Allocation, JSON, the archive library and the filesystem throw. Before the rewind began the
    // facade is as it was; a rewind that threw part-way has been closed by rewindDataset.
    return printfmt::Errorf("load checkpoint %q: unexpected failure: %s", id, ex.what());
  }
}

// Works from harmless to irreversible: find, extract and read the archive, rewind the dataset, and
// only then swap the run. A failure before rewindDataset leaves both the run and its dataset
// untouched.
ot::Status Experiment::loadCheckpointLocked(const std::string& id) {
  // The id becomes a path: only ids of the generated form name an archive.
  if (!IsCheckpointID(id)) return printfmt::Errorf("load checkpoint %q: %w", id, Error::From(ErrCheckpointNotFound));
  const std::string checkpoints = filelayout::CheckpointsDir(root_, scenarioID_, experimentID_);
  const std::string archive = checkpoints + "/" + id + ".zip";
  std::error_code ec;
  // status follows links, so a link to an archive is accepted, while a folder with that name is
  // not.
  const auto status = fs::status(archive, ec);
  if (ec || !fs::is_regular_file(status)) {
    return printfmt::Errorf("load checkpoint %q: %w", id,
                         Error::WithCause(printfmt::Sprintf("%s: %s", Error::From(ErrCheckpointNotFound).message(),
                                                         ec ? ec.message() : "not a regular file"),
                                          Error::From(ErrCheckpointNotFound)));
  }
  struct stat info {};
  Time savedAt{};
  // The file's modification time serves as the checkpoint's creation time if a new dataset has to
  // record it. When stat fails the time stays at its zero value and the load goes on.
  if (::stat(archive.c_str(), &info) == 0) {
    savedAt = Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                              std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  }
  // Has to run before the new folder is made, or it would delete that one too.
  removeStaleExtractions(checkpoints, logger());
  // A fresh private folder, hidden beside the archives so that bundles and syncs leave it out.
  std::string pattern = checkpoints + "/" + std::string(kExtractionPrefix) + "XXXXXX";
  // mkdtemp writes the final name over the X characters, so pattern is the real path from here on.
  if (mkdtemp(pattern.data()) == nullptr) {
    return printfmt::Errorf("load checkpoint %q: extracting zip: mkdir %s: %s", id, pattern,
                         std::error_code(errno, std::generic_category()).message());
  }
  // Declared as soon as the folder exists, so every return below, early or not, removes it.
  const extractionDir dir{.path = pattern};
  if (ot::Status s = fsutil::UnzipToDir(archive, dir.path); !s.ok()) {
    return printfmt::Errorf("load checkpoint %q: extracting zip: %w", id, s.error());
  }
  // Only the outcome matters: an archive whose metadata cannot be read is refused before its state
  // is restored.
  if (auto meta = checkpointzip::ReadMeta(dir.path); !meta) {
    return printfmt::Errorf("load checkpoint %q: %w", id, meta.error());
  }
  auto restored = runtime::ReadCheckpoint(dir.path, sim_->Config);
  if (!restored) return printfmt::Errorf("load checkpoint %q: %w", id, restored.error());
  // Done before the rewind, so snapshot settings that the restored run cannot take cost nothing.
  if (ot::Status s = runtime::ConfigureSnapshots(**restored, snapshots_); !s.ok()) {
    return printfmt::Errorf("load checkpoint %q: snapshots: %w", id, s.error());
  }
  // A read-only experiment takes over the restored run but leaves the dataset file as it is.
  if (!ReadOnly()) {
    if (ot::Status s = rewindDataset(**restored, id, savedAt); !s.ok()) {
      return printfmt::Errorf("load checkpoint %q: rewinding its dataset: %w", id, s.error());
    }
  }
  sim_ = std::move(*restored);
  // The run in memory has changed, and it equals a saved checkpoint. Setting both counters to the
  // same value records that.
  ++generation_;
  checkpointedGeneration_ = generation_;
  checkpointed_ = true;
  // Must follow the swap, because syncDataset writes from sim_ and compares its flushing flag with
  // the dataset's. An error here comes back with the restored run already in place.
  if (!ReadOnly()) {
    if (ot::Status s = syncDataset(); !s.ok()) {
      return printfmt::Errorf("load checkpoint %q: writing the dataset's final tables: %w", id, s.error());
    }
  }
  return {};
}

// Plans first, then applies. Planning only reads, so its errors leave the experiment usable; once
// applying has begun, a failure closes it.
ot::Status Experiment::rewindDataset(runtime::Experiment& checkpoint, const std::string& id, Time savedAt) {
  // Rows up to and including this turn are kept. A checkpoint at turn 40 keeps turns up to 40,
  // while one at turn 0 gives -1 and so keeps nothing, not even rows of turn 0.
  const int64_t keep = checkpoint.Turn == 0 ? -1 : checkpoint.Turn;
  // Without an open dataset the file on disk is another run's, kept by New until a checkpoint had
  // been read: now that one has, the checkpoint's run starts a new file.
  rewindPlan plan{.fresh = true, .discarded = {}};
  if (data_ != nullptr) {
    OT_ASSIGN_OR_RETURN(plan, planRewind(checkpoint, id, keep));
  } else if (checkpoint.Flushing()) {
    return printfmt::Errorf(
        "%w: checkpoint %s is a flushing run's, and the experiment's dataset is another run's: the rows its run "
        "retired are not in it",
        Error::From(ErrCheckpointHistoryGone), id);
  }
  ot::Status applied;
  // An exception is turned into a status here so that it takes the same closing path as an
  // ordinary error; let through, it would leave a half-changed dataset open.
  try {
    applied = applyRewind(checkpoint, id, savedAt, plan, keep);
  } catch (const std::exception& ex) {
    applied = Error::New(printfmt::Sprintf("unexpected failure: %s", ex.what()));
  }
  if (ot::Status s = applied; !s.ok()) {
    closed_ = true;
    Error failure = printfmt::Errorf(
        "%w: rewinding its dataset failed part-way, leaving it matching neither its run nor the checkpoint; build the "
        "experiment again from a checkpoint: %w",
        Error::From(ErrExperimentClosed), s.error());
    // data_ can already be null, since applyRewind gives it up before it opens a new file.
    if (data_ != nullptr) {
      std::shared_ptr<runDataset> data = std::move(data_);
      if (ot::Status c = data->ds->Close(); !c.ok()) failure = Error::Join({failure, c.error()});
    }
    return failure;
  }
  // Archives go last, once the dataset has really been cut back, because deleting them cannot be
  // undone.
  removeCheckpoints(plan.discarded, keep);
  return {};
}

// Chooses between cutting the file back and starting a new one. A flushing checkpoint can only be
// cut back to, as its retired rows exist nowhere but in the dataset. Any other checkpoint holds
// all its rows and can always start afresh.
Result<Experiment::rewindPlan> Experiment::planRewind(runtime::Experiment& checkpoint, const std::string& id,
                                                      int64_t keep) {
  bool recorded = false;
  std::vector<std::pair<std::string, int64_t>> later;
  ot::Status read = data_->ds->Read([&](const model::DatasetQuery& q) -> ot::Status {
    // One query answers two questions: whether this id is recorded, and which checkpoints lie
    // after the kept turn. The bound is at least 0, so loading at turn 0, where keep is -1, does
    // not list other checkpoints of turn 0.
    OT_ASSIGN_OR_RETURN(
        model::DatasetRows rows,
        q(Context::Background(), 0,
          "SELECT checkpoint_id, CAST(turn AS BIGINT) FROM ot.checkpoints WHERE checkpoint_id = ? OR turn > ? ORDER "
          "BY checkpoint_id",
          {std::any(id), std::any(std::max<int64_t>(keep, 0))}));
    for (const auto& row : rows.Rows) {
      const std::string* rowID = row.size() > 0 ? std::any_cast<std::string>(&row[0]) : nullptr;
      const int64_t* turn = row.size() > 1 ? std::any_cast<int64_t>(&row[1]) : nullptr;
      const std::string text = rowID != nullptr ? *rowID : std::string();
      // Tested before the turn, so the checkpoint being loaded never ends up among those to
      // discard.
      if (text == id) {
        recorded = true;
      } else if (turn != nullptr) {
        later.emplace_back(text, *turn);
      }
    }
    return {};
  });
  if (!read.ok()) return Fail(printfmt::Errorf("reading the dataset's checkpoints: %w", read.error()));
  // The file is reused only if it records this checkpoint and is not flushing itself. Nothing is
  // discarded, as later archives of such a run remain complete without the dataset.
  if (!checkpoint.Flushing()) return rewindPlan{.fresh = !recorded || data_->flushing, .discarded = {}};
  if (!data_->flushing) {
    return Fail(printfmt::Errorf(
        "%w: checkpoint %s is a flushing run's, and the experiment's dataset is not one: the rows its run retired are "
        "not in it",
        Error::From(ErrCheckpointHistoryGone), id));
  }
  if (!recorded) {
    return Fail(printfmt::Errorf(
        "%w: the experiment's dataset does not record checkpoint %s, a flushing run's: it describes another timeline "
        "(loading an earlier checkpoint removed this one's), and the rows its run retired are not in it",
        Error::From(ErrCheckpointHistoryGone), id));
  }
  // Comes last because it counts rows in every retired table, which makes sense only once the
  // dataset is known to hold this checkpoint's history.
  OT_RETURN_IF_ERROR(checkRetiredRows(checkpoint, keep));
  return rewindPlan{.fresh = false, .discarded = std::move(later)};
}

// For each machine, compares the rows the checkpoint says have retired with those the dataset
// holds up to the kept turn. The counts must be equal: with 160 expected, 150 means lost rows and
// 170 means rows of some other history.
ot::Status Experiment::checkRetiredRows(runtime::Experiment& checkpoint, int64_t keep) {
  const store::ArchetypeEntityStore* st = checkpoint.Store.get();
  return data_->ds->Read([&](const model::DatasetQuery& q) -> ot::Status {
    for (size_t i = 0; i < data_->retired.size(); ++i) {
      const dataset::Table& t = data_->retired[i];
      const store::Archetype* arch = st->Archetype(static_cast<model::MachineIdx>(i));
      const int64_t want = arch != nullptr ? retiredRows(*arch) : 0;
      // The table name has to be quoted into the text, while the turn is bound. With keep at -1 no
      // row matches, so a checkpoint at turn 0 must have no retired rows.
      auto rows = q(Context::Background(), 0,
                    "SELECT count(*) FROM " + sqlname::QuoteColumn(t.schema) + "." + sqlname::QuoteColumn(t.name) +
                        " WHERE " + sqlname::QuoteColumn("retired_turn") + " <= ?",
                    {std::any(keep)});
      if (!rows) return printfmt::Errorf("counting the rows of %s: %w", t.String(), rows.error());
      const int64_t* n =
          rows->Rows.empty() || rows->Rows[0].empty() ? nullptr : std::any_cast<int64_t>(&rows->Rows[0][0]);
      const int64_t got = n != nullptr ? *n : 0;
      if (got != want) {
        return printfmt::Errorf(
            "%w: machine %s retired %d rows by turn %d, and %s holds %d: a flushing run's checkpoint holds only the "
            "rows "
            "still in memory, so it loads only beside the dataset its run wrote",
            Error::From(ErrRetiredRowsMismatch), checkpoint.Config->StateMachines[i].Name, want, checkpoint.Turn,
            t.String(), got);
      }
    }
    return {};
  });
}

ot::Status Experiment::applyRewind(runtime::Experiment& checkpoint, const std::string& id, Time savedAt,
                                   const rewindPlan& plan, int64_t keep) {
  if (plan.fresh) {
    // Moving data_ out makes it null before the close, so the experiment holds no closed sink. The
    // old file must be closed first because the new one is opened at the same path.
    if (std::shared_ptr<runDataset> old = std::move(data_); old != nullptr) {
      OT_RETURN_IF_ERROR(old->ds->Close());
    }
    // The new file's tables are declared for the checkpoint's run.
    OT_RETURN_IF_ERROR(openDatasetShaped(checkpoint, checkpoint.Flushing(), dataset::ExistingFile::kReplaceExisting));
    if (data_ == nullptr) return Error::From(ErrExperimentClosed);
    // Without this row, planRewind would not find the checkpoint in the new file, and loading it
    // again would be refused for a flushing run or start yet another file.
    if (ot::Status s =
            data_->ds->Commit({dataset::CheckpointRecord{.id = id, .turn = checkpoint.Turn, .created_at = savedAt}});
        !s.ok()) {
      return printfmt::Errorf("recording checkpoint %s in the new dataset: %w", id, s.error());
    }
  } else {
    OT_RETURN_IF_ERROR(data_->ds->Truncate(keep));
  }
  // Read after the cut, so the numbers are those of the events that remain. A new file has no
  // events and gives an empty map.
  auto seqs = maxEventSeqs();
  if (!seqs) return printfmt::Errorf("reading the event log's last seq of each partition: %w", seqs.error());
  checkpoint.ResumeEventSeqs(*seqs);
  return {};
}

// Gives the highest seq still in the log for each partition; a partition without rows has no
// entry. Without an event log there is no table to ask, and the map is empty.
Result<std::map<int64_t, uint64_t>> Experiment::maxEventSeqs() const {
  std::map<int64_t, uint64_t> seqs;
  if (data_->eventLog.name.empty()) return seqs;
  OT_RETURN_IF_ERROR(data_->ds->Read([&](const model::DatasetQuery& q) -> ot::Status {
    // partition is an SQL keyword, hence the quotes. The cast makes the value arrive as the
    // int64_t that is looked for below.
    OT_ASSIGN_OR_RETURN(model::DatasetRows rows,
                        q(Context::Background(), 0,
                          "SELECT \"partition\", CAST(max(seq) AS BIGINT) FROM event_log GROUP BY \"partition\"", {}));
    for (const auto& row : rows.Rows) {
      const int64_t* p = row.size() > 0 ? std::any_cast<int64_t>(&row[0]) : nullptr;
      const int64_t* s = row.size() > 1 ? std::any_cast<int64_t>(&row[1]) : nullptr;
      // A value of another type is an error here, not a zero: resuming from a wrong number could
      // give new events a seq that is already taken.
      if (p == nullptr || s == nullptr) {
        return Fail(printfmt::Sprintf("got partition %s and seq %s", TypeName(row.size() > 0 ? row[0] : std::any()),
                                   TypeName(row.size() > 1 ? row[1] : std::any())));
      }
      seqs[*p] = static_cast<uint64_t>(*s);
    }
    return {};
  }));
  return seqs;
}

// Returns nothing and only logs, because the rewind has succeeded by now and a leftover archive is
// no reason to fail the load.
void Experiment::removeCheckpoints(const std::vector<std::pair<std::string, int64_t>>& discarded, int64_t keep) {
  for (const auto& [id, rowTurn] : discarded) {
    // The rows are file content: an archive is deleted only when its id is of the generated form,
    // names the turn its row records, lies after the kept turn and is a flushing run's (whose
    // history the rewind really removed). Anything else stays on disk.
    const std::optional<int64_t> idTurn = CheckpointIDTurn(id);
    // With keep at 40, a row of turn 60 whose id says t0000060 passes. The same row with an id
    // that says t0000050 does not, and neither does a row of turn 40.
    if (!idTurn || *idTurn != rowTurn || rowTurn <= keep) {
      logger().Warn("not removing a checkpoint whose row does not match its id", {{"checkpoint", id}});
      continue;
    }
    const std::string dir = filelayout::CheckpointDir(root_, scenarioID_, experimentID_, id);
    std::error_code ec;
    if (!fs::exists(dir + ".zip", ec)) continue;  // already gone: nothing to say
    // The archive is asked directly, and one that cannot be read counts as not flushing and stays.
    auto flushing = runtime::CheckpointFlushing(dir + ".zip");
    if (!flushing || !*flushing) {
      logger().Warn(
          "not removing a checkpoint that is no flushing run's",
          {{"checkpoint", id}, {"error", flushing ? std::string("not flushing") : flushing.error().message()}});
      continue;
    }
    // Two codes, so that a failure on the archive does not keep the folder of the same name from
    // being removed, and both can be reported.
    std::error_code archiveErr, dirErr;
    fs::remove(dir + ".zip", archiveErr);
    fs::remove_all(dir, dirErr);
    // An archive that vanished since the check above is as good as removed and gives no warning.
    if ((archiveErr && archiveErr != std::errc::no_such_file_or_directory) || dirErr) {
      const std::string text = (archiveErr ? archiveErr.message() : "") + (dirErr ? "\n" + dirErr.message() : "");
      logger().Warn("removing a checkpoint whose history a load discarded", {{"checkpoint", id}, {"error", text}});
    }
  }
}

// The return type is qualified because inside the class the plain name means this method.
Result<experiment::CheckpointHistory> Experiment::CheckpointHistory() const {
  // Shared, so several readers can run at once but none during a load, which holds the lock
  // exclusively and may replace data_.
  std::shared_lock lock(mu_);
  // data_ can be null in an open experiment too, when openDataset found a file it could not reuse
  // and no checkpoint has been loaded yet.
  if (closed_ || data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
  return ReadCheckpointHistory([this](const DatasetReader& reader) { return data_->ds->Read(reader); });
}

}  // namespace ot::experiment
