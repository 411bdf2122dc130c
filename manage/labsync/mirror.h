// The bucket mirrors of a process: one loop per lab that runs a two-way pass at start, every
// SyncInterval and whenever asked, and remembers when it last synced and what last failed.
//
//   auto manager = std::make_shared<labsync::MirrorManager>(paths, opener, logger);
//   manager->EnsureMirror({.LabID = "lab-1", .Bucket = "acme-labs", .Dir = "/labs/acme",
//                          .Prefix = "dev-acme", .GCSKey = key});   // MirrorStarted after the first pass
//   manager->ChangeScope(ctx, "lab-1", labsync::IncludePath{"/wb/sc/**"});  // then one pass
//   auto health = manager->MirrorHealth("lab-1");
//   manager->DrainAll();                                             // at shutdown
//
// The manager keeps each lab's scope set for the life of the process. A mirror is restarted when
// any part of its request changes (bucket, folder, prefix, key or lease), so a moved lab or a
// rotated key never keeps syncing the old way. Passes of one lab, and the git sync of the same
// lab (HoldLab), exclude each other through a per-lab lock.
//
// Thread safety: every member may be called from any thread. The manager's lock is never held
// while a loop is awaited or a pass runs. Loops catch every failure of the opener, the scope and
// the pass and record it; nothing escapes their threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "base/log/log.h"
#include "base/sync/signal.h"
#include "manage/labsync/bisync.h"
#include "manage/labsync/scope.h"

namespace ot::labsync {

inline constexpr std::chrono::seconds kSyncInterval{15};

// Permission to sync when several instances share a bucket: held or not, or an error.
using LeaseFunc = std::function<Result<bool>(const Context&)>;
// Compared by identity: a new lease object restarts the mirror.
using Lease = std::shared_ptr<const LeaseFunc>;

struct MirrorRequest {
  std::string LabID{};
  std::string Bucket{};  // empty: no mirror (a running one is stopped)
  std::string Dir{};
  std::string Prefix{};
  std::string GCSKey{};  // service-account key document; empty: the process's default credentials
  labsync::Lease Lease{};  // optional
};

enum class MirrorStatus { kNotConfigured = 0, kAlreadyRunning = 1, kStarted = 2 };

struct MirrorHealthReport {
  std::chrono::system_clock::time_point LastSync{};
  std::string LastError{};
  bool Running = false;
};

using RemoteOpener = std::function<Result<std::shared_ptr<Remote>>(
    const Context& ctx, const std::string& bucket, const std::string& prefix, const std::string& key)>;

// What the lab service needs of the mirrors.
class Mirrors {
 public:
  virtual ~Mirrors() = default;
  // Starts, restarts or stops the lab's mirror; stopping returns once its pass has ended.
  virtual MirrorStatus EnsureMirror(const MirrorRequest& request) = 0;
  // Applies the change to the lab's scope set and, when its mirror runs, runs a pass.
  virtual Status ChangeScope(const Context& ctx, std::string_view lab_id, const ScopeChange& change) = 0;
  virtual MirrorHealthReport MirrorHealth(std::string_view lab_id) = 0;
  // Holds off the lab's passes while the caller works on the lab folder (a git sync).
  virtual std::unique_lock<std::mutex> HoldLab(std::string_view lab_id) = 0;
};

struct PassOutcome {
  bool ran = false;
  BisyncStats stats{};
  std::optional<Error> error{};
};

// One lab's loop. Built and owned by the manager; public for its tests.
class BisyncMirror {
 public:
  struct Options {
    std::string bucket{}, root{}, prefix{}, key{};
    ScopeProvider scope{};  // empty: the full tree
    labsync::Lease lease{};  // optional
    RemoteOpener open{};
    std::shared_ptr<const PathLock> paths{};  // may be null
    std::shared_ptr<std::mutex> lab_lock{};   // may be null
    std::chrono::steady_clock::duration interval = kSyncInterval;
    log::Logger* logger = nullptr;
  };
  explicit BisyncMirror(Options options);

  // The loop: returns when Stop is called (ok) or the remote cannot be opened (that error).
  // `first` completes after the first pass, or when the loop ends without one.
  Status Run(const std::shared_ptr<sync::Signal>& first);
  // Ends the loop; a pass in progress sees the cancellation through its bucket operations.
  void Stop();
  // Asks the loop for a pass and waits for its outcome; requests made during a pass share the
  // next one. "lab sync: mirror loop stopped" once the loop has ended.
  Result<PassOutcome> SyncNow(const Context& ctx);
  std::pair<std::chrono::system_clock::time_point, std::string> Health() const;

 private:
  struct Reply;
  PassOutcome Tick(Remote& remote);
  void Record(const std::optional<Error>& err);

  Options opt_;
  log::Logger& log_;
  Context::Cancellable ctx_;
  bool lease_held_ = false;  // the loop's thread only

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool exited_ = false;
  std::vector<std::shared_ptr<Reply>> pending_;
  std::chrono::system_clock::time_point last_sync_{};
  std::string last_err_{};
};

class MirrorManager final : public Mirrors {
 public:
  // `paths` may be null (every folder granted); `opener` is the bucket adapter.
  MirrorManager(std::shared_ptr<const PathLock> paths, RemoteOpener opener, log::Logger* logger = nullptr,
                std::chrono::steady_clock::duration interval = kSyncInterval);
  ~MirrorManager() override;

  MirrorStatus EnsureMirror(const MirrorRequest& request) override;
  Status ChangeScope(const Context& ctx, std::string_view lab_id, const ScopeChange& change) override;
  MirrorHealthReport MirrorHealth(std::string_view lab_id) override;
  std::unique_lock<std::mutex> HoldLab(std::string_view lab_id) override;
  // Stops every mirror and waits for them; start errors and scope sets stay.
  void DrainAll();
  // For mirrors started afterwards.
  void SetRemoteOpener(RemoteOpener opener);

 private:
  struct Running {
    MirrorRequest request;
    std::shared_ptr<BisyncMirror> mirror;
    std::shared_ptr<sync::Signal> done;
    std::shared_ptr<sync::Signal> go;  // the loop starts once the mirror it replaces has ended
    std::thread thread;
  };
  static void StopAndJoin(std::unique_ptr<Running> running);
  void joinEnded();
  std::shared_ptr<ScopeSet> scopeSet(const std::string& lab_id);  // under mu_
  std::shared_ptr<std::mutex> labLock(const std::string& lab_id);  // under mu_

  std::shared_ptr<const PathLock> paths_;
  log::Logger& log_;
  std::chrono::steady_clock::duration interval_;

  std::mutex mu_;
  RemoteOpener open_;
  std::map<std::string, std::unique_ptr<Running>, std::less<>> mirrors_;
  std::map<std::string, std::string, std::less<>> last_start_;
  std::map<std::string, std::shared_ptr<ScopeSet>, std::less<>> scopes_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> lab_locks_;
  // Loops that ended on their own (the remote could not be opened), joined by the next call.
  std::vector<std::unique_ptr<Running>> ended_;
};

}  // namespace ot::labsync
