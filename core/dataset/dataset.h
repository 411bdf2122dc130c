// The handle of one open result dataset: a DuckDB file per experiment, written by one writer
// task and read through connections of its own.
//
//   OT_ASSIGN_OR_RETURN(auto ds, dataset::Dataset::Open("exp/results.duckdb", &config, options));
//   ds->Append({"main", "event_log"}, batch);            // returns at once
//   OT_RETURN_IF_ERROR(ds->Drain());                     // earlier append failures surface here
//   OT_RETURN_IF_ERROR(ds->Commit({dataset::SyncedTurn{12}}));
//   OT_RETURN_IF_ERROR(ds->Close());
//
// A file is open at most once per process, under any spelling of its path (ErrAlreadyOpen). All
// writes run, in the order callers hand them over, on the handle's one writer task; Append waits
// only for room in the queue (Options::queue_depth jobs) and its failures are stored for the next
// Drain or Close. Commit, Truncate, CopyTo, NextRunID, SyncedTurn and Drain wait for their job.
// Written, Has and Reader run on the caller's thread. Every member may be called from any
// thread; after Close they return ErrClosed ("dataset: closed") and Append drops its batch.
//
// Files at path P: P (the database), P + ".wal" (its write-ahead log) and the folder P + ".tmp"
// (where the writing database spills; removed by Close). P must not contain "?".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/arrow/record_batch.h"
#include "base/errors/error.h"
#include "base/sync/rwmutex.h"
#include "core/dataset/bookkeeping.h"
#include "core/dataset/errors.h"
#include "core/dataset/options.h"
#include "core/dataset/table.h"
#include "core/duckdb/db.h"

namespace ot::model {
struct Config;
}

namespace ot::dataset {

class OrderedQueue;
class Writer;

// Another handle of this process holds the file open.
inline constexpr Sentinel ErrAlreadyOpen{"the file is already open in this process"};
// Exports of a dataset that no run's results were ever synced into.
inline constexpr Sentinel ErrNeverSynced{"the dataset has never been synced, so its tables hold no run's results"};

// Whether the failure is (or wraps) ErrNotDataset or a MismatchError: a file this open cannot
// reuse, which ExistingFile::kReplaceMismatched replaces.
bool NotReusable(const Error& failure);

class Dataset {
 public:
  // Opens (creating, checking, reusing or replacing as options.existing says) the dataset file.
  static Result<std::unique_ptr<Dataset>> Open(const std::string& path, const model::Config* config,
                                               const Options& options);
  ~Dataset();
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  // Hands a batch to the writer; see the file comment for where its failure goes.
  void Append(const Table& table, arrow::RecordBatchPtr batch);
  // Applies the changes in one transaction (after inserting held rows) and, unless they are only
  // run records and retired-row removals, checkpoints the file.
  Status Commit(std::vector<Change> changes);
  // The recorded synced turn; absent when none is.
  Result<std::optional<int64_t>> SyncedTurn();
  Result<int32_t> NextRunID();
  // Removes everything recorded after `turn`, then checkpoints.
  Status Truncate(int64_t turn);
  // Checkpoints and copies the file to `destination` (whose ".wal" is removed first); returns the
  // stamp of this dataset's own file as it was copied.
  Result<FileStamp> CopyTo(const std::string& destination);
  // Waits for every earlier job, inserts the held rows and returns the stored append failures.
  Status Drain();
  // Rows inserted into the table since open (held rows not counted) and the failure that
  // poisoned it, if any.
  Result<std::pair<int64_t, std::optional<Error>>> Written(const Table& table);
  Result<bool> Has(const Table& table);
  // A session on a new connection of the dataset's database; it sees committed data.
  Result<duckdb::DB> Reader(const Context& ctx);
  // Runs every queued job, inserts held rows, closes the writer and the database and frees the
  // path. A second Close succeeds and does nothing.
  Status Close();

  const std::string& path() const { return path_; }

 private:
  Dataset() = default;
  friend Result<std::unique_ptr<Dataset>> OpenFile(const std::string& path, const model::Config& config,
                                                   const Options& options, int depth);
  // Runs a read of the handle's state under the shared side of mu_; ErrClosed after close.
  template <class F>
  auto Read(F&& read) -> decltype(read());

  std::string key_;   // the absolute, clean path claimed in this process
  std::string path_;  // as the caller gave it
  std::shared_ptr<duckdb::Database> db_;
  std::unique_ptr<Writer> w_;
  std::unique_ptr<OrderedQueue> queue_;
  sync::RWMutex mu_;  // guards closed_
  bool closed_ = false;
};

// Runs `open` under the replacement policy of `options.existing`: kReplaceExisting removes any
// file first; kReplaceMismatched removes a file that `open` found not reusable and runs it again.
Status OpenExisting(const std::string& path, const Options& options, const std::function<Status()>& open);

}  // namespace ot::dataset
