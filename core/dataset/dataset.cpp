/*
 * Turns a path into an open dataset handle and routes the work done through it. Opening claims the
 * path in a process-wide set, applies the replacement policy, then builds the database, the writer
 * and the job queue in that order. Writes and Drain become jobs on the queue, while reads of the
 * handle's state run on the caller's thread under a shared lock. Close marks the handle closed
 * under the exclusive lock and tears the rest down in a job of its own, which gives the claim back
 * at the end.
 */
#include "core/dataset/dataset.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "core/dataset/ordered_queue.h"
#include "core/dataset/writer.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "core/sqlname/sqlname.h"

namespace ot::dataset {
namespace {

constexpr std::string_view kStorageVersion = "v1.5.0";

// The paths claimed by open handles of this process.
struct OpenPaths {
  std::mutex mu;
  std::set<std::string> keys;
};
OpenPaths& Claimed() {
  static OpenPaths* paths = new OpenPaths();  // never destroyed: handles may close during exit
  return *paths;
}

// Claims the path's absolute, lexically cleaned form, so with /work as the current folder
// "exp/a.duckdb" and "exp/../exp/a.duckdb" both become "/work/exp/a.duckdb". The returned key must
// reach ReleaseKey once the file is no longer in use, or the path stays refused for the rest of
// the process.
Result<std::string> Claim(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return Fail(printfmt::Errorf("dataset %s: %w", path, Error::New(ec.message())));
  std::string key = absolute.lexically_normal().string();
  OpenPaths& open = Claimed();
  std::lock_guard lock(open.mu);
  // Testing and inserting are one step under the lock, so of two threads opening the same path one
  // gets the claim and the other gets ErrAlreadyOpen.
  if (!open.keys.insert(key).second) return Fail(printfmt::Errorf("dataset %s: %w", path, Error::From(ErrAlreadyOpen)));
  return key;
}

void ReleaseKey(const std::string& key) {
  OpenPaths& open = Claimed();
  std::lock_guard lock(open.mu);
  open.keys.erase(key);
}

// Removes the file and its write-ahead log, each only if present.
Status RemoveFiles(const std::string& path) {
  // A failure on the database file does not stop the attempt on its log; both errors are reported
  // together.
  std::vector<Error> failures;
  for (const std::string& file : {path, path + ".wal"}) {
    if (auto removed = fsutil::RemoveIfPresent(file); !removed.ok()) failures.push_back(removed.error());
  }
  if (failures.empty()) return {};
  return Fail(printfmt::Errorf("dataset %s: removing it: %w", path, Error::Join(std::move(failures))));
}

// A single failure is passed on as it is, without a join around it; an empty list means success.
Status Joined(std::vector<Error> failures) {
  if (failures.empty()) return {};
  if (failures.size() == 1) return Fail(failures[0]);
  return Fail(Error::Join(std::move(failures)));
}

}  // namespace

bool NotReusable(const Error& failure) { return Is(failure, ErrNotDataset) || As<MismatchError>(failure) != nullptr; }

// The callback may run twice, so it must leave nothing half open when it fails. OpenFile meets
// this by closing its database before it returns an error, which means the files removed here are
// no longer held by the failed attempt.
Status OpenExisting(const std::string& path, const Options& options, const std::function<Status()>& open) {
  if (options.existing == ExistingFile::kReplaceExisting) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      log::Default().Info("dataset: replacing the file with a new dataset", {{"path", path}});
      OT_RETURN_IF_ERROR(RemoveFiles(path));
    }
  }
  auto opened = open();
  if (opened.ok() || options.existing != ExistingFile::kReplaceMismatched || !NotReusable(opened.error())) {
    return opened;
  }
  log::Default().Info("dataset: replacing a file this dataset cannot reopen",
                      {{"path", path}, {"reason", opened.error()}});
  if (auto removed = RemoveFiles(path); !removed.ok()) return Fail(Error::Join({opened.error(), removed.error()}));
  return open();
}

// Opens the writing database over the file and sets its writer up.
Result<std::unique_ptr<Dataset>> OpenFile(const std::string& path, const model::Config& config, const Options& options,
                                          int depth) {
  struct stat st {};
  // Taken before DuckDB can create the file. The answer goes to the writer's setup and later
  // decides whether a failed open may delete the file, so a stat error other than "no such file"
  // ends the open instead of being read as absence.
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (!existed && errno != ENOENT) {
    return Fail(
        printfmt::Errorf("dataset %s: %w", path, Error::New(printfmt::Sprintf("stat %s: %s", path, std::strerror(errno)))));
  }
  // Every connection sees the file as catalog `dataset`, in use by default. A new file gets the
  // storage version that holds VARIANT columns (the linked engine's default predates them); an
  // existing file keeps the version it was written with.
  std::string attach = "ATTACH IF NOT EXISTS " + sqlname::SQLString(path) + " AS dataset (STORAGE_VERSION " +
                       sqlname::SQLString(kStorageVersion) + ")";
  // The statement is captured by value because connections made later, such as Reader's, run this
  // callback after the function has returned. An attached file is shared by the connections of a
  // database, hence IF NOT EXISTS, whereas USE applies to one connection and has to be repeated.
  duckdb::ConnInit init = [attach](duckdb::Conn& conn) -> Status {
    Context never = Context::Background();
    OT_RETURN_IF_ERROR(conn.Exec(never, attach, {}));
    return conn.Exec(never, "USE dataset", {});
  };
  // No file name stands before the '?': the dataset file comes in through the ATTACH above. The
  // spill path is escaped because it is a value inside an option string.
  auto db = duckdb::Database::Open("?threads=1&temp_directory=" + duckdb::QueryEscape(path + ".tmp"), init);
  if (!db) return Fail(printfmt::Errorf("dataset %s: opening: %w", path, db.error()));

  // Run on the spot, so that a failed connection and a failed setup share the one cleanup path
  // below.
  auto writer = [&]() -> Result<std::unique_ptr<Writer>> {
    auto conn = (*db)->Connect(Context::Background());
    if (!conn) return Fail(printfmt::Errorf("dataset %s: opening: %w", path, conn.error()));
    return Writer::SetUp(duckdb::OnConn(std::move(*conn)), path, config, options, existed);
  }();
  if (!writer) {
    // The setup error stays first in the list, and the database is closed before its files are
    // removed.
    std::vector<Error> failures{writer.error()};
    if (auto closed = (*db)->Close(); !closed.ok()) failures.push_back(closed.error());
    // Deletes just what this call created. A file that was there before stays on disk, so a
    // mismatch under kKeepMatching costs no data.
    if (!existed) {
      if (auto removed = RemoveFiles(path); !removed.ok()) failures.push_back(removed.error());
    }
    return Fail(failures.size() == 1 ? failures[0] : Error::Join(std::move(failures)));
  }
  std::unique_ptr<Dataset> ds(new Dataset());
  ds->path_ = path;
  ds->db_ = std::move(*db);
  ds->w_ = std::move(*writer);
  ds->queue_ = std::make_unique<OrderedQueue>(static_cast<size_t>(depth));
  return ds;
}

// The argument checks come before the claim, so their early returns have nothing to release. The
// claim in turn comes before OpenExisting, which may delete files: a path held by another handle
// has to be refused before that.
Result<std::unique_ptr<Dataset>> Dataset::Open(const std::string& path, const model::Config* config,
                                               const Options& options) {
  if (config == nullptr) return Fail(printfmt::Sprintf("dataset %s: Open needs the compiled config", path));
  if (options.queue_depth < 0) {
    return Fail(printfmt::Sprintf("dataset %s: queue depth %d is negative", path, options.queue_depth));
  }
  if (path.find('?') != std::string::npos) {
    return Fail(printfmt::Sprintf(
        "dataset %s: the path holds a '?', which DuckDB reads as the start of options; use a path without one", path));
  }
  if (auto invalid = ValidateDefs(options.tables, options.views); !invalid.ok()) {
    return Fail(printfmt::Errorf("dataset %s: %w", path, invalid.error()));
  }
  int existing = static_cast<int>(options.existing);
  if (existing < 0 || existing > 2) return Fail(printfmt::Sprintf("dataset %s: unknown Existing %d", path, existing));
  OT_ASSIGN_OR_RETURN(std::string key, Claim(path));
  int depth = options.queue_depth == 0 ? kDefaultQueueDepth : options.queue_depth;
  std::unique_ptr<Dataset> ds;
  // Sets `ds` only when OpenFile succeeds, on the first or the second run.
  auto opened = OpenExisting(path, options, [&]() -> Status {
    OT_ASSIGN_OR_RETURN(ds, OpenFile(path, *config, options, depth));
    return {};
  });
  if (!opened.ok()) {
    ReleaseKey(key);
    return Fail(opened.error());
  }
  // From here on the handle owns the claim, and Close releases it.
  ds->key_ = std::move(key);
  return ds;
}

// A destructor cannot report the result, so callers who need the stored append failures must call
// Close themselves.
Dataset::~Dataset() { (void)Close(); }

void Dataset::Append(const Table& table, arrow::RecordBatchPtr batch) {
  // The job owns the batch: a refused job releases it unrun.
  queue_->Append([this, table, batch = std::move(batch)]() mutable {
    w_->state().Record(w_->AppendBatch(table, Batch::Whole(std::move(batch))));
  });
}

Status Dataset::Commit(std::vector<Change> changes) {
  // Capturing by reference works because Call waits for the job, so `changes` outlives it.
  return queue_->Call([&]() { return w_->Commit(changes); });
}

// Two kinds of failure are kept apart: Call's own, such as a closed queue, and the writer's, which
// travels inside `out` while the job itself reports success.
Result<std::optional<int64_t>> Dataset::SyncedTurn() {
  Result<std::optional<int64_t>> out;
  if (Status called = queue_->Call([&]() -> Status {
        out = w_->SyncedTurn();
        return {};
      });
      !called.ok()) {
    return Fail(called.error());
  }
  return out;
}

Result<int32_t> Dataset::NextRunID() {
  Result<int32_t> out = 0;
  if (Status called = queue_->Call([&]() -> Status {
        out = w_->NextRunID();
        return {};
      });
      !called.ok()) {
    return Fail(called.error());
  }
  return out;
}

Status Dataset::Truncate(int64_t turn) {
  return queue_->Call([&]() { return w_->Truncate(turn); });
}

Result<FileStamp> Dataset::CopyTo(const std::string& destination) {
  Result<FileStamp> out = FileStamp{};
  if (Status called = queue_->Call([&]() -> Status {
        if (auto copied = w_->CopyTo(path_, destination); !copied.ok()) return copied.error();
        // Stamped inside the same job, so no later write can change the file between the copy and
        // the stamp.
        out = StampFile(path_);
        return {};
      });
      !called.ok()) {
    return Fail(called.error());
  }
  return out;
}

Status Dataset::Drain() {
  return queue_->Call([&]() {
    // Held rows go in before the errors are taken, so a failure stored by that insertion is
    // returned by this call and not by a later one.
    w_->FlushHeld();
    return w_->state().TakeError();
  });
}

template <class F>
auto Dataset::Read(F&& read) -> decltype(read()) {
  // The lock is held for the whole read, which keeps Close from starting to tear down the writer
  // or the database underneath it.
  std::shared_lock lock(mu_);
  if (closed_) return Fail(Error::From(ErrClosed));
  return read();
}

Result<std::pair<int64_t, std::optional<Error>>> Dataset::Written(const Table& table) {
  return Read([&] { return w_->state().Written(table); });
}

Result<bool> Dataset::Has(const Table& table) {
  return Read([&]() -> Result<bool> { return w_->state().Has(table); });
}

Result<duckdb::DB> Dataset::Reader(const Context& ctx) {
  return Read([&]() -> Result<duckdb::DB> {
    auto conn = db_->Connect(ctx);
    if (!conn) return Fail(printfmt::Errorf("dataset: reader connection: %w", conn.error()));
    return duckdb::OnConn(std::move(*conn));
  });
}

Status Dataset::Close() {
  {
    // Waits for reads in progress. The lock is dropped before the queue is closed, so new reads
    // get ErrClosed at once instead of waiting for the remaining jobs.
    std::unique_lock lock(mu_);
    if (closed_) return {};
    closed_ = true;
  }
  return queue_->Close([this]() -> Status {
    // Each step runs even if an earlier one failed, and the failures are returned together.
    std::vector<Error> failures;
    w_->FlushHeld();
    if (auto stored = w_->state().TakeError(); !stored.ok()) failures.push_back(stored.error());
    if (auto closed = w_->Close(); !closed.ok()) failures.push_back(closed.error());
    if (auto closed = db_->Close(); !closed.ok()) failures.push_back(closed.error());
    // The engine leaves its spill folder behind; a session still reading makes it again if it
    // has to spill.
    std::error_code ec;
    // A folder that does not exist is no error for remove_all, so a dataset that did not spill
    // closes without a failure here.
    std::filesystem::remove_all(path_ + ".tmp", ec);
    if (ec) failures.push_back(printfmt::Errorf("dataset: removing the spill folder %s.tmp: %s", path_, ec.message()));
    // Released after the database is closed, so that a new Open of the path in this process cannot
    // overlap with this shutdown.
    ReleaseKey(key_);
    return Joined(std::move(failures));
  });
}

}  // namespace ot::dataset
