// Loading a checkpoint archive back into the facade, and bringing the dataset back to the
// checkpoint's turn (cut back, or started again) before the restored run takes over.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/gofmt/gofmt.h"
#include "core/engine/checkpointzip/meta.h"
#include "core/engine/runtime/run_checkpoint.h"
#include "core/engine/runtime/snapshots.h"
#include "core/experiment/checkpoints.h"
#include "core/experiment/experiment.h"
#include "core/experiment/run_dataset.h"
#include "core/filesystem/filelayout/paths.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "core/sqlname/sqlname.h"

namespace ot::experiment {

namespace fs = std::filesystem;

bool IsCheckpointID(std::string_view id) {
  // yyyymmdd-hhmmss-t<turn, 7 digits or more>-<12 lowercase hex digits>
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (id.size() < 8 + 1 + 6 + 2 + 7 + 1 + 12) return false;
  if (!digits(id.substr(0, 8)) || id[8] != '-' || !digits(id.substr(9, 6)) || id.substr(15, 2) != "-t") return false;
  const std::string_view rest = id.substr(17);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash < 7 || !digits(rest.substr(0, dash))) return false;
  const std::string_view random = rest.substr(dash + 1);
  return random.size() == 12 && std::all_of(random.begin(), random.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// A private folder for one load's extraction, removed with everything in it when the value goes.
struct extractionDir {
  std::string path;
  ~extractionDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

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
  std::unique_lock lock(mu_);
  if (closed_) return Error::From(ErrExperimentClosed);
  // The id becomes a path: only ids of the generated form name an archive.
  if (!IsCheckpointID(id)) return gofmt::Errorf("load checkpoint %q: %w", id, Error::From(ErrCheckpointNotFound));
  const std::string archive = filelayout::CheckpointDir(root_, scenarioID_, experimentID_, id) + ".zip";
  std::error_code ec;
  const auto status = fs::status(archive, ec);
  if (ec || !fs::is_regular_file(status)) {
    return gofmt::Errorf("load checkpoint %q: %w", id,
                         Error::WithCause(gofmt::Sprintf("%s: %s", Error::From(ErrCheckpointNotFound).message(),
                                                         ec ? ec.message() : "not a regular file"),
                                          Error::From(ErrCheckpointNotFound)));
  }
  struct stat info {};
  Time savedAt{};
  if (::stat(archive.c_str(), &info) == 0) {
    savedAt = Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                              std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ot-load-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return gofmt::Errorf("load checkpoint %q: extracting zip: mkdir %s: %s", id, pattern,
                         std::error_code(errno, std::generic_category()).message());
  }
  const extractionDir dir{.path = pattern};
  if (ot::Status s = fsutil::UnzipToDir(archive, dir.path); !s.ok()) {
    return gofmt::Errorf("load checkpoint %q: extracting zip: %w", id, s.error());
  }
  if (auto meta = checkpointzip::ReadMeta(dir.path); !meta) {
    return gofmt::Errorf("load checkpoint %q: %w", id, meta.error());
  }
  auto restored = runtime::ReadCheckpoint(dir.path, sim_->Config);
  if (!restored) return gofmt::Errorf("load checkpoint %q: %w", id, restored.error());
  if (ot::Status s = runtime::ConfigureSnapshots(**restored, snapshots_); !s.ok()) {
    return gofmt::Errorf("load checkpoint %q: snapshots: %w", id, s.error());
  }
  if (!ReadOnly()) {
    if (ot::Status s = rewindDataset(**restored, id, savedAt); !s.ok()) {
      return gofmt::Errorf("load checkpoint %q: rewinding its dataset: %w", id, s.error());
    }
  }
  sim_ = std::move(*restored);
  ++generation_;
  checkpointedGeneration_ = generation_;
  checkpointed_ = true;
  if (!ReadOnly()) {
    if (ot::Status s = syncDataset(); !s.ok()) {
      return gofmt::Errorf("load checkpoint %q: writing the dataset's final tables: %w", id, s.error());
    }
  }
  return {};
}

ot::Status Experiment::rewindDataset(runtime::Experiment& checkpoint, const std::string& id, Time savedAt) {
  if (data_ == nullptr) return Error::From(ErrExperimentClosed);
  const int64_t keep = checkpoint.Turn == 0 ? -1 : checkpoint.Turn;
  OT_ASSIGN_OR_RETURN(rewindPlan plan, planRewind(checkpoint, id, keep));
  if (ot::Status s = applyRewind(checkpoint, id, savedAt, plan, keep); !s.ok()) {
    closed_ = true;
    Error failure = gofmt::Errorf(
        "%w: rewinding its dataset failed part-way, leaving it matching neither its run nor the checkpoint; build the "
        "experiment again from a checkpoint: %w",
        Error::From(ErrExperimentClosed), s.error());
    if (data_ != nullptr) {
      std::shared_ptr<runDataset> data = std::move(data_);
      if (ot::Status c = data->ds->Close(); !c.ok()) failure = Error::Join({failure, c.error()});
    }
    return failure;
  }
  removeCheckpoints(plan.discarded);
  return {};
}

Result<Experiment::rewindPlan> Experiment::planRewind(runtime::Experiment& checkpoint, const std::string& id,
                                                      int64_t keep) {
  bool recorded = false;
  std::vector<std::string> later;
  ot::Status read = data_->ds->Read([&](const model::DatasetQuery& q) -> ot::Status {
    OT_ASSIGN_OR_RETURN(
        model::DatasetRows rows,
        q(Context::Background(), 0, "SELECT checkpoint_id, turn > ? FROM ot.checkpoints ORDER BY checkpoint_id",
          {std::any(std::max<int64_t>(keep, 0))}));
    for (const auto& row : rows.Rows) {
      const std::string* rowID = row.size() > 0 ? std::any_cast<std::string>(&row[0]) : nullptr;
      const bool* after = row.size() > 1 ? std::any_cast<bool>(&row[1]) : nullptr;
      const std::string text = rowID != nullptr ? *rowID : std::string();
      if (text == id) {
        recorded = true;
      } else if (after != nullptr && *after) {
        later.push_back(text);
      }
    }
    return {};
  });
  if (!read.ok()) return Fail(gofmt::Errorf("reading the dataset's checkpoints: %w", read.error()));
  if (!checkpoint.Flushing()) return rewindPlan{.fresh = !recorded || data_->flushing, .discarded = {}};
  if (!data_->flushing) {
    return Fail(gofmt::Errorf(
        "%w: checkpoint %s is a flushing run's, and the experiment's dataset is not one: the rows its run retired are "
        "not in it",
        Error::From(ErrCheckpointHistoryGone), id));
  }
  if (!recorded) {
    return Fail(gofmt::Errorf(
        "%w: the experiment's dataset does not record checkpoint %s, a flushing run's: it describes another timeline "
        "(loading an earlier checkpoint removed this one's), and the rows its run retired are not in it",
        Error::From(ErrCheckpointHistoryGone), id));
  }
  OT_RETURN_IF_ERROR(checkRetiredRows(checkpoint, keep));
  return rewindPlan{.fresh = false, .discarded = std::move(later)};
}

ot::Status Experiment::checkRetiredRows(runtime::Experiment& checkpoint, int64_t keep) {
  const store::ArchetypeEntityStore* st = checkpoint.Store.get();
  return data_->ds->Read([&](const model::DatasetQuery& q) -> ot::Status {
    for (size_t i = 0; i < data_->retired.size(); ++i) {
      const dataset::Table& t = data_->retired[i];
      const store::Archetype* arch = st->Archetype(static_cast<model::MachineIdx>(i));
      const int64_t want = arch != nullptr ? retiredRows(*arch) : 0;
      auto rows = q(Context::Background(), 0,
                    "SELECT count(*) FROM " + sqlname::QuoteColumn(t.schema) + "." + sqlname::QuoteColumn(t.name) +
                        " WHERE " + sqlname::QuoteColumn("retired_turn") + " <= ?",
                    {std::any(keep)});
      if (!rows) return gofmt::Errorf("counting the rows of %s: %w", t.String(), rows.error());
      const int64_t* n =
          rows->Rows.empty() || rows->Rows[0].empty() ? nullptr : std::any_cast<int64_t>(&rows->Rows[0][0]);
      const int64_t got = n != nullptr ? *n : 0;
      if (got != want) {
        return gofmt::Errorf(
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
    std::shared_ptr<runDataset> old = std::move(data_);
    OT_RETURN_IF_ERROR(old->ds->Close());
    // The new file's tables are declared for the checkpoint's run.
    OT_RETURN_IF_ERROR(openDatasetShaped(checkpoint, checkpoint.Flushing(), dataset::ExistingFile::kReplaceExisting));
    if (data_ == nullptr) return Error::From(ErrExperimentClosed);
    if (ot::Status s =
            data_->ds->Commit({dataset::CheckpointRecord{.id = id, .turn = checkpoint.Turn, .created_at = savedAt}});
        !s.ok()) {
      return gofmt::Errorf("recording checkpoint %s in the new dataset: %w", id, s.error());
    }
  } else {
    OT_RETURN_IF_ERROR(data_->ds->Truncate(keep));
  }
  auto seqs = maxEventSeqs();
  if (!seqs) return gofmt::Errorf("reading the event log's last seq of each partition: %w", seqs.error());
  checkpoint.ResumeEventSeqs(*seqs);
  return {};
}

Result<std::map<int64_t, uint64_t>> Experiment::maxEventSeqs() const {
  std::map<int64_t, uint64_t> seqs;
  if (data_->eventLog.name.empty()) return seqs;
  OT_RETURN_IF_ERROR(data_->ds->Read([&](const model::DatasetQuery& q) -> ot::Status {
    OT_ASSIGN_OR_RETURN(model::DatasetRows rows,
                        q(Context::Background(), 0,
                          "SELECT \"partition\", CAST(max(seq) AS BIGINT) FROM event_log GROUP BY \"partition\"", {}));
    for (const auto& row : rows.Rows) {
      const int64_t* p = row.size() > 0 ? std::any_cast<int64_t>(&row[0]) : nullptr;
      const int64_t* s = row.size() > 1 ? std::any_cast<int64_t>(&row[1]) : nullptr;
      if (p == nullptr || s == nullptr) {
        return Fail(gofmt::Sprintf("got partition %s and seq %s", TypeName(row.size() > 0 ? row[0] : std::any()),
                                   TypeName(row.size() > 1 ? row[1] : std::any())));
      }
      seqs[*p] = static_cast<uint64_t>(*s);
    }
    return {};
  }));
  return seqs;
}

void Experiment::removeCheckpoints(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    // Ids come from the dataset's rows, which are file content: only the generated form names a path.
    if (!IsCheckpointID(id)) {
      logger().Warn("not removing a checkpoint whose id is not a checkpoint id", {{"checkpoint", id}});
      continue;
    }
    const std::string dir = filelayout::CheckpointDir(root_, scenarioID_, experimentID_, id);
    std::error_code archiveErr, dirErr;
    const bool removed = fs::remove(dir + ".zip", archiveErr);
    fs::remove_all(dir, dirErr);
    if ((archiveErr && archiveErr != std::errc::no_such_file_or_directory) || dirErr) {
      const std::string text = (archiveErr ? archiveErr.message() : "") + (dirErr ? "\n" + dirErr.message() : "");
      logger().Warn("removing a checkpoint whose history a load discarded", {{"checkpoint", id}, {"error", text}});
    }
    (void)removed;
  }
}

Result<experiment::CheckpointHistory> Experiment::CheckpointHistory() const {
  std::shared_lock lock(mu_);
  if (closed_ || data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
  return ReadCheckpointHistory([this](const DatasetReader& reader) { return data_->ds->Read(reader); });
}

}  // namespace ot::experiment
