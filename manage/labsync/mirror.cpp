/*
 * Keeps lab folders and buckets in step with one background loop per lab, and manages the threads
 * of those loops. EnsureMirror starts a thread that opens the remote and then calls Tick on a
 * schedule; SyncNow queues a Reply that the loop fills with the outcome of a later pass.
 * ChangeScope edits a ScopeSet shared with the mirror and asks for such a pass. The manager's mu_
 * guards its maps, each mirror's own mu_ guards its queue and health, and a per-lab mutex keeps
 * passes and HoldLab callers apart.
 */
#include "manage/labsync/mirror.h"

#include <exception>

#include "base/printfmt/printfmt.h"

namespace ot::labsync {

namespace {

constexpr std::string_view kLoopStopped = "lab sync: mirror loop stopped";

bool SameRequest(const MirrorRequest& a, const MirrorRequest& b) {
  return a.Bucket == b.Bucket && a.Dir == b.Dir && a.Prefix == b.Prefix && a.GCSKey == b.GCSKey && a.Lease == b.Lease;
}

std::string Text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

// A requester's slot for the outcome of the pass that answers it.
struct BisyncMirror::Reply {
  bool taken = false;  // the loop has it: the next pass answers it
  std::optional<PassOutcome> outcome;
};

// The parameter has been moved from by the time log_ is set, so the logger is read from opt_. This
// works because the class declares opt_ before log_.
BisyncMirror::BisyncMirror(Options options)
    : opt_(std::move(options)),
      log_(opt_.logger != nullptr ? *opt_.logger : log::Default()),
      ctx_(Context::WithCancel(Context::Background())) {}

void BisyncMirror::Stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so the loop cannot check its wait condition, miss the flag and then sleep
    // through the notification.
    stopping_ = true;
  }
  ctx_.cancel(std::nullopt);
  cv_.notify_all();
}

void BisyncMirror::Record(const std::optional<Error>& err) {
  std::lock_guard lock(mu_);
  if (err) {
    // last_sync_ keeps its value, so Health shows the last good pass next to the newer failure.
    last_err_ = err->message();
  } else {
    last_sync_ = std::chrono::system_clock::now();
    last_err_.clear();
  }
}

std::pair<std::chrono::system_clock::time_point, std::string> BisyncMirror::Health() const {
  std::lock_guard lock(mu_);
  return {last_sync_, last_err_};
}

PassOutcome BisyncMirror::Tick(Remote& remote) {
  const Context& ctx = ctx_.ctx;
  if (opt_.lease) {
    Result<bool> held = Fail(Error::New("lease check failed"));
    try {
      held = (*opt_.lease)(ctx);
    } catch (...) {
      held = Fail(Error::New(Text(std::current_exception())));
    }
    if (!held) {
      // lease_held_ is left as it is: a failed check does not show that the lease was lost, so a
      // later success does not log a second acquisition.
      Record(held.error());
      log_.Warn("lab sync: acquiring lease; skipping this tick",
                {{"root", opt_.root}, {"bucket", opt_.bucket}, {"error", held.error()}});
      return {.error = held.error()};
    }
    if (!*held) {
      if (lease_held_) {
        log_.Info("lab sync: lease lost to another instance; standing by", {{"root", opt_.root}, {"bucket", opt_.bucket}});
      }
      lease_held_ = false;
      // Standing by is neither success nor failure: ran is false, error is empty and Record is not
      // called, so Health keeps its earlier values.
      return {};
    }
    if (!lease_held_) {
      log_.Info("lab sync: lease acquired; this instance syncs", {{"root", opt_.root}, {"bucket", opt_.bucket}});
    }
    lease_held_ = true;
  }
  BisyncScope scope = FullTree{};
  Result<BisyncStats> stats = Fail(Error::New("pass did not run"));
  try {
    if (opt_.scope) scope = opt_.scope();
    // Locked after the scope is computed and released when the try block ends, so the lab is held
    // for the pass itself and not for the logging.
    std::unique_lock<std::mutex> hold;
    if (opt_.lab_lock) hold = std::unique_lock(*opt_.lab_lock);
    stats = BisyncOnce(ctx, opt_.root, remote, scope, opt_.paths.get(), log_);
  } catch (...) {
    stats = Fail(Error::New("lab sync: pass aborted: " + Text(std::current_exception())));
  }
  if (!stats) {
    Record(stats.error());
    log_.Warn("lab sync: pass failed; local directory remains authoritative",
              {{"root", opt_.root}, {"bucket", opt_.bucket}, {"transfers", 0}, {"deletes", 0}, {"error", stats.error()}});
    return {.ran = true, .error = stats.error()};
  }
  Record(std::nullopt);
  std::string globs;
  size_t excludes = 0;
  if (const auto* only = std::get_if<IncludeOnly>(&scope)) {
    for (const std::string& g : only->IncludeGlobs) globs += (globs.empty() ? "" : ",") + g;
    excludes = only->ExcludeFiles.size();
  }
  log_.Info("lab sync: pass complete", {{"root", opt_.root},
                                         {"bucket", opt_.bucket},
                                         {"transfers", stats->Transfers},
                                         {"deletes", stats->Deletes},
                                         {"file_errors", stats->Errors},
                                         {"skipped", stats->Skipped},
                                         {"include_globs", globs},
                                         {"tracked_excludes", excludes}});
  return {.ran = true, .stats = *stats};
}

Status BisyncMirror::Run(const std::shared_ptr<sync::Signal>& first) {
  // Runs on each way out of Run. exited_ is set and the queue emptied in one locked step, so a
  // SyncNow call either finds exited_ set on entry or has its reply in the queue dropped here; in
  // both cases it stops waiting.
  struct Exit {
    BisyncMirror& m;
    const std::shared_ptr<sync::Signal>& first;
    ~Exit() {
      std::vector<std::shared_ptr<Reply>> left;
      {
        std::lock_guard lock(m.mu_);
        m.exited_ = true;
        left.swap(m.pending_);
      }
      m.cv_.notify_all();
      if (first) first->Complete();
    }
  } exit{*this, first};
  if (opt_.bucket.empty()) return {};
  {
    std::lock_guard lock(mu_);
    // Reached when the mirror was replaced or drained before its go signal: the loop ends without
    // opening the bucket.
    if (stopping_) return {};
  }
  log_.Info("lab sync: constructing remote", {{"root", opt_.root}, {"bucket", opt_.bucket}, {"prefix", opt_.prefix}});
  Result<std::shared_ptr<Remote>> opened = Fail(Error::New("no bucket opener"));
  try {
    if (opt_.open) opened = opt_.open(ctx_.ctx, opt_.bucket, opt_.prefix, opt_.key);
  } catch (...) {
    opened = Fail(Error::New(Text(std::current_exception())));
  }
  if (opened && *opened == nullptr) opened = Fail(Error::New("the opener gave no remote"));
  if (!opened) {
    // Recorded on the mirror as well as returned: EnsureMirror can return before the thread has
    // moved the error to last_start_, and until then MirrorHealth reads it from here.
    Record(opened.error());
    return opened.error();
  }
  log_.Info("lab sync: remote ready, starting tick loop", {{"root", opt_.root}, {"bucket", opt_.bucket}});
  std::vector<std::shared_ptr<Reply>> waiting;
  auto next_tick = std::chrono::steady_clock::now() + opt_.interval;
  while (true) {
    PassOutcome outcome = Tick(**opened);
    // With a lease, a tick that stands by ends the wait too: another instance may hold it for good.
    if ((outcome.ran || opt_.lease) && first) first->Complete();
    {
      std::lock_guard lock(mu_);
      for (const auto& reply : waiting) reply->outcome = outcome;
    }
    cv_.notify_all();
    waiting.clear();
    std::unique_lock lock(mu_);
    bool woke = cv_.wait_until(lock, next_tick, [&] { return stopping_ || !pending_.empty(); });
    if (stopping_) return {};
    if (woke) {
      // A reply is taken before the pass that answers it begins, so that pass sees whatever the
      // requester changed before calling SyncNow.
      waiting.swap(pending_);
      for (const auto& reply : waiting) reply->taken = true;
    } else {
      // Only a timeout moves next_tick. With an interval of 15 s and a request at second 5, that
      // pass runs at once and the scheduled one still comes at second 15.
      next_tick = std::chrono::steady_clock::now() + opt_.interval;
    }
  }
}

Result<PassOutcome> BisyncMirror::SyncNow(const Context& ctx) {
  auto reply = std::make_shared<Reply>();
  std::unique_lock lock(mu_);
  if (exited_) return Fail(Error::New(std::string(kLoopStopped)));
  pending_.push_back(reply);
  // Requesters and the loop wait on the same condition variable, so waking just one waiter could
  // wake another requester instead of the loop.
  cv_.notify_all();
  // The context is looked at in short slices: it has no way to wake a condition variable.
  constexpr auto kSlice = std::chrono::milliseconds(20);
  while (!reply->taken) {
    if (exited_) return Fail(Error::New(std::string(kLoopStopped)));
    if (Status err = ctx.Err(); !err.ok()) {
      // Not taken yet, so the request can be withdrawn and causes no pass. Once it is taken, a
      // cancelled caller just leaves; the loop shares ownership of the reply and can still write
      // to it.
      std::erase(pending_, reply);
      return Fail(err.error());
    }
    cv_.wait_for(lock, kSlice);
  }
  while (!reply->outcome) {
    if (Status err = ctx.Err(); !err.ok()) return Fail(err.error());
    if (exited_ && !reply->outcome) return Fail(Error::New(std::string(kLoopStopped)));
    cv_.wait_for(lock, kSlice);
  }
  return *reply->outcome;
}

// ---- the manager ----

MirrorManager::MirrorManager(std::shared_ptr<const PathLock> paths, RemoteOpener opener, log::Logger* logger,
                             std::chrono::steady_clock::duration interval)
    : paths_(std::move(paths)),
      log_(logger != nullptr ? *logger : log::Default()),
      interval_(interval),
      open_(std::move(opener)) {}

MirrorManager::~MirrorManager() { DrainAll(); }

void MirrorManager::StopAndJoin(std::unique_ptr<Running> running) {
  if (!running) return;
  // Stop comes before go: a thread still waiting for its signal then finds stopping_ set and
  // returns without opening the bucket. If go were not completed, join would wait forever on such
  // a thread.
  running->mirror->Stop();
  running->go->Complete();
  if (running->thread.joinable()) running->thread.join();
}

void MirrorManager::joinEnded() {
  std::vector<std::unique_ptr<Running>> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(ended_);
  }
  for (auto& r : ended) StopAndJoin(std::move(r));
}

std::shared_ptr<ScopeSet> MirrorManager::scopeSet(const std::string& lab_id) {
  auto& set = scopes_[lab_id];
  if (!set) set = std::make_shared<ScopeSet>();
  return set;
}

std::shared_ptr<std::mutex> MirrorManager::labLock(const std::string& lab_id) {
  auto& m = lab_locks_[lab_id];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

MirrorStatus MirrorManager::EnsureMirror(const MirrorRequest& request) {
  joinEnded();
  std::unique_ptr<Running> old;
  std::shared_ptr<sync::Signal> go, first;
  {
    std::lock_guard lock(mu_);
    auto it = mirrors_.find(request.LabID);
    if (it != mirrors_.end() && SameRequest(it->second->request, request)) return MirrorStatus::kAlreadyRunning;
    if (it != mirrors_.end()) {
      old = std::move(it->second);
      mirrors_.erase(it);
    }
    last_start_.erase(request.LabID);
    if (!request.Bucket.empty()) {
      std::shared_ptr<ScopeSet> set = scopeSet(request.LabID);
      auto running = std::make_unique<Running>();
      running->request = request;
      running->done = std::make_shared<sync::Signal>();
      running->go = go = std::make_shared<sync::Signal>();
      first = std::make_shared<sync::Signal>();
      running->mirror = std::make_shared<BisyncMirror>(BisyncMirror::Options{
          .bucket = request.Bucket,
          .root = request.Dir,
          .prefix = request.Prefix,
          .key = request.GCSKey,
          .scope = ScopeFunc(request.Dir, [set] { return set->Paths(); }, log_),
          .lease = request.Lease,
          .open = open_,
          .paths = paths_,
          .lab_lock = labLock(request.LabID),
          .interval = interval_,
          .logger = &log_,
      });
      // Made under the lock, so whoever takes the entry out of the map finds a thread to join;
      // a thread never joins itself.
      running->thread = std::thread([this, mirror = running->mirror, done = running->done, go, first,
                                     lab = request.LabID, bucket = request.Bucket] {
        go->Wait();
        Status ran = mirror->Run(first);
        if (!ran.ok()) {
          log_.Warn("lab mirror failed to start; next sync retries",
                    {{"lab", lab}, {"bucket", bucket}, {"error", ran.error()}});
          std::lock_guard ended_lock(mu_);
          auto mine = mirrors_.find(lab);
          // A newer mirror may already have the lab, or DrainAll may have emptied the map; then
          // whoever took the entry joins this thread. Otherwise the entry moves to ended_, because
          // destroying a joinable std::thread would terminate the process.
          if (mine != mirrors_.end() && mine->second->mirror == mirror) {
            ended_.push_back(std::move(mine->second));
            mirrors_.erase(mine);
            last_start_[lab] = ran.error().message();
          }
        }
        done->Complete();
      });
      mirrors_.emplace(request.LabID, std::move(running));
    }
  }
  // Joined without mu_, since the old thread may need that lock to file its own start error.
  StopAndJoin(std::move(old));
  if (!go) return MirrorStatus::kNotConfigured;
  go->Complete();
  // The first pass, or the end of the loop (Run completes `first` on its way out too).
  first->Wait();
  log_.Info("lab mirror started", {{"lab", request.LabID}, {"bucket", request.Bucket}});
  return MirrorStatus::kStarted;
}

Status MirrorManager::ChangeScope(const Context& ctx, std::string_view lab_id, const ScopeChange& change) {
  std::shared_ptr<ScopeSet> set;
  std::shared_ptr<BisyncMirror> mirror;
  {
    std::lock_guard lock(mu_);
    set = scopeSet(std::string(lab_id));
    if (auto it = mirrors_.find(lab_id); it != mirrors_.end()) mirror = it->second->mirror;
  }
  OT_RETURN_IF_ERROR(set->Apply(change));
  // The change is applied before the pass is requested, so the pass reads the new scope.
  // DeletingPath ends here without a pass.
  if (std::holds_alternative<DeletingPath>(change) || !mirror) return {};
  auto outcome = mirror->SyncNow(ctx);
  if (!outcome) return outcome.error();
  if (const auto* deleted = std::get_if<DeletedPath>(&change)) {
    // The glob leaves the deleted list only after a pass with nothing failed or left over. With
    // Skipped at 1, or while another instance holds the lease, it stays.
    if (outcome->ran && !outcome->error && outcome->stats.Errors == 0 && outcome->stats.Skipped == 0) {
      set->Remove(ScopeSet::List::kDeleted, deleted->Glob);
    }
  }
  if (outcome->error) return *outcome->error;
  return {};
}

MirrorHealthReport MirrorManager::MirrorHealth(std::string_view lab_id) {
  std::shared_ptr<BisyncMirror> mirror;
  {
    std::lock_guard lock(mu_);
    auto it = mirrors_.find(lab_id);
    if (it == mirrors_.end()) {
      auto err = last_start_.find(lab_id);
      return {.LastError = err != last_start_.end() ? err->second : ""};
    }
    mirror = it->second->mirror;
  }
  auto [last, err] = mirror->Health();
  return {.LastSync = last, .LastError = err, .Running = true};
}

std::unique_lock<std::mutex> MirrorManager::HoldLab(std::string_view lab_id) {
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lock(mu_);
    // The lab mutex is locked only after mu_ is released: a pass holds it while it runs, and
    // waiting with mu_ held would block calls for the other labs.
    m = labLock(std::string(lab_id));
  }
  // The mutex lives as long as the manager: lab locks are never dropped from the map.
  return std::unique_lock(*m);
}

void MirrorManager::DrainAll() {
  std::map<std::string, std::unique_ptr<Running>, std::less<>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(mirrors_);
  }
  // All loops are told to stop before the first join, so they wind down together instead of one
  // after another.
  for (auto& [lab, running] : all) running->mirror->Stop();
  for (auto& [lab, running] : all) StopAndJoin(std::move(running));
  joinEnded();
}

void MirrorManager::SetRemoteOpener(RemoteOpener opener) {
  std::lock_guard lock(mu_);
  open_ = std::move(opener);
}

}  // namespace ot::labsync
