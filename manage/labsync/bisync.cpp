/*
 * Brings a local folder and its remote objects back into agreement. BisyncOnce compiles the scope
 * and runs one Pass, which loads the baseline, lists both sides, sorts the differences into four
 * work lists, carries these out and writes a new baseline. Both listings finish before planning
 * starts, so a listing error ends the pass with no file changed. Uploads and downloads record the
 * newly agreed state in new_base_, successful deletions leave their path out, and a failure or
 * busy folder keeps the old entry so that the next pass tries again.
 */
#include "manage/labsync/bisync.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"

namespace ot::labsync {

namespace fs = std::filesystem;

namespace {

// The state both sides had when they last agreed on a path: size and mtime describe the local
// file, gen the remote object. A local change is seen by the first two, a remote change by the
// third.
struct BaselineEntry {
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC
  int64_t gen = 0;
};
using Baseline = std::map<std::string, BaselineEntry>;

// A regular file as the walk saw it. Upload stores these values instead of reading them again, so
// a file edited after the walk differs from its entry and is uploaded by the next pass.
struct LocalMeta {
  int64_t size = 0;
  int64_t mtime = 0;
  std::string abs;
};

// Widening to 64 bits before multiplying keeps the product from overflowing where time_t is
// narrower: 1 s and 5 ns give 1000000005.
int64_t Nanos(const struct timespec& ts) { return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec; }

// The baseline as kept on disk; the mtimes exceed a double's exact range, so every number is
// read and written as a 64-bit integer.
Result<Baseline> ParseBaseline(const std::string& text) {
  // The last argument turns exceptions off, so broken text comes back as a discarded value and
  // becomes an ordinary error.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Fail(Error::New("not valid JSON"));
  if (!doc.is_object()) return Fail(Error::New("not a JSON object"));
  Baseline out;
  for (const auto& [rel, value] : doc.items()) {
    if (!value.is_object()) return Fail(printfmt::Errorf("entry %q is not an object", rel));
    BaselineEntry e;
    for (auto [key, field] : {std::pair{"size", &e.size}, std::pair{"mtime", &e.mtime}, std::pair{"gen", &e.gen}}) {
      auto it = value.find(key);
      // An absent number stays 0 and the entry is kept, whereas a number of the wrong type rejects
      // the whole baseline.
      if (it == value.end()) continue;
      if (!it->is_number_integer()) return Fail(printfmt::Errorf("entry %q: %s is not an integer", rel, key));
      *field = it->get<int64_t>();
    }
    out.emplace(rel, e);
  }
  return out;
}

std::string FormatBaseline(const Baseline& base) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [rel, e] : base) doc[rel] = {{"gen", e.gen}, {"mtime", e.mtime}, {"size", e.size}};
  return doc.dump();
}

// The folder of a target below the lab folder, checked element by element: no element may be
// a symbolic link, so a write or removal never lands outside through a linked folder. Missing
// elements are fine (a download creates them).
bool ParentsUnlinked(const std::string& root, const std::string& rel) {
  fs::path at(root);
  fs::path parent = fs::path(rel).parent_path();
  // For "a/b/c.txt" this looks at root/a and then root/a/b. The file itself and the root are not
  // looked at.
  for (const fs::path& element : parent) {
    at /= element;
    struct stat st;
    // Once an element is missing, nothing can stand below it, so the remaining ones need no look.
    // Another lstat error counts as a refusal.
    if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// The state of a single pass. The maps and lists fill up as Run proceeds and are never cleared for
// reuse, so each pass needs a new object. The context, remote, path lock and logger are held by
// reference and must outlive it.
class Pass {
 public:
  Pass(const Context& ctx, std::string root, Remote& remote, const PathLock& paths, log::Logger& logger)
      : ctx_(ctx), root_(std::move(root)), remote_(remote), paths_(paths), log_(logger) {}

  Result<BisyncStats> Run(const CompiledScope& scope) {
    Baseline loaded = LoadBaseline();
    // Entries outside the scope go straight into the new baseline. They are neither compared nor
    // counted by the delete guard, and their agreed state is still known if a later scope includes
    // them again.
    for (auto& [rel, e] : loaded) (scope.Match(rel) ? base_ : new_base_).emplace(rel, e);
    // A root that cannot be opened must fail the pass. Treated as an empty tree, it would look as
    // if the known files had been deleted locally, and their objects would be planned for
    // deletion.
    if (Status walked = Walk(scope, root_, ""); !walked.ok()) {
      return Fail(printfmt::Errorf("lab sync: listing local tree %s: %w", root_, walked.error()));
    }
    auto listed = remote_.List(ctx_);
    if (!listed) return Fail(printfmt::Errorf("lab sync: listing remote: %w", listed.error()));
    for (auto& [rel, gen] : *listed) {
      // Checked before the name can reach Target, which joins it to the root as it stands; a ".."
      // element would lead out of the folder.
      if (!IsPlainRelativePath(rel)) {
        log_.Warn("lab sync: skipping object whose name is not a plain relative path",
                  {{"root", root_}, {"rel", rel}});
        continue;
      }
      if (scope.Match(rel)) remote_side_.emplace(rel, gen);
    }
    Plan(scope);
    for (const std::string& rel : uploads_) Upload(rel);
    for (const std::string& rel : downloads_) Download(rel);
    for (const std::string& rel : del_local_) DeleteLocal(rel);
    for (const std::string& rel : del_remote_) DeleteRemote(rel);
    // Saved after the work lists are done, because new_base_ holds the outcome of each operation.
    // A pass cut short before this leaves the earlier baseline on disk.
    SaveBaseline();
    return stats_;
  }

 private:
  Baseline LoadBaseline() {
    std::string rel = std::string(kStateDirName) + "/" + std::string(kBaselineName);
    auto text = files::ReadFileInFolder(root_, rel);
    // With no baseline nothing can be classed as deleted on one side: a path on one side is copied
    // to the other, and a path on both counts as a conflict, which uploads the local copy. Paths
    // the scope reports as deliberately deleted are the exception.
    if (!text) return {};  // missing or unreadable: a pass without baseline
    auto parsed = ParseBaseline(*text);
    if (!parsed) {
      log_.Warn("lab sync: baseline unreadable; bootstrapping this pass", {{"root", root_}, {"error", parsed.error()}});
      return {};
    }
    return std::move(*parsed);
  }

  // lstat throughout: links are neither entered nor uploaded, and only regular files count.
  Status Walk(const CompiledScope& scope, const std::string& dir, const std::string& prefix) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return printfmt::Errorf("reading %s: %s", dir, std::strerror(errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; errno tells them apart, so it is
    // cleared first and saved before closedir can change it. A listing cut short by an error would
    // otherwise look like deleted files.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    int read_errno = errno;
    ::closedir(d);
    if (read_errno != 0) return printfmt::Errorf("reading %s: %s", dir, std::strerror(read_errno));
    // The names are collected and the folder closed before descending, so nested folders do not
    // each hold an open handle.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string abs = dir + "/" + name;
      std::string rel = prefix.empty() ? name : prefix + "/" + name;
      struct stat st;
      if (::lstat(abs.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;  // gone since the folder was read
        return printfmt::Errorf("reading details of %s: %s", abs, std::strerror(errno));
      }
      if (S_ISDIR(st.st_mode)) {
        // Skipped at any depth. Walking the state folder would offer the baseline itself for
        // upload.
        if (name == ".git" || name == kStateDirName) continue;
        OT_RETURN_IF_ERROR(Walk(scope, abs, rel));
      } else if (S_ISREG(st.st_mode) && scope.Match(rel)) {
        local_.emplace(rel, LocalMeta{st.st_size, Nanos(st.st_mtim), abs});
      }
    }
    return {};
  }

  enum class Action { kInSync, kUpload, kDownload, kDeleteLocal, kDeleteRemote, kDeleteDeliberate, kConflict };

  // Compares the two sides with the baseline, not with each other. With an entry of size 10 and
  // gen 5, a local file of size 12 and a remote gen 5 give an upload; an untouched local file and
  // gen 7 give a download; size 12 and gen 7 together are a conflict.
  Action Classify(const std::string& rel, const CompiledScope& scope) {
    auto l = local_.find(rel);
    auto r = remote_side_.find(rel);
    auto b = base_.find(rel);
    bool has_l = l != local_.end(), has_r = r != remote_side_.end(), has_b = b != base_.end();
    bool local_changed = has_l && (!has_b || l->second.size != b->second.size || l->second.mtime != b->second.mtime);
    // Any difference counts, not just a higher generation.
    bool remote_changed = has_r && (!has_b || r->second != b->second.gen);
    if (has_l && has_r) {
      if (!local_changed && !remote_changed) {
        // new_base_ starts without the in-scope entries, so an unchanged path has to be written
        // again. Left out, it would look changed on both sides in the next pass.
        new_base_[rel] = {l->second.size, l->second.mtime, r->second};
        return Action::kInSync;
      }
      if (local_changed && remote_changed) return Action::kConflict;
      return local_changed ? Action::kUpload : Action::kDownload;
    }
    // Missing remotely: a file that is new or was edited since the last agreement is uploaded, so
    // an edit wins over a remote deletion. An untouched file is deleted locally.
    if (has_l) return !has_b || local_changed ? Action::kUpload : Action::kDeleteLocal;
    if (has_r) {
      // Asked before the baseline is consulted, so a deliberate deletion removes the object even
      // if it is new or has changed remotely.
      if (scope.DeliberatelyDeleted(rel)) return Action::kDeleteDeliberate;
      return !has_b || remote_changed ? Action::kDownload : Action::kDeleteRemote;
    }
    return Action::kInSync;  // only in the baseline: the entry leaves it
  }

  void Plan(const CompiledScope& scope) {
    // The union of the three maps gives each path one classification, in sorted order, even when
    // it is on one side or in the baseline alone.
    std::set<std::string> all;
    for (const auto& [rel, _] : base_) all.insert(rel);
    for (const auto& [rel, _] : local_) all.insert(rel);
    for (const auto& [rel, _] : remote_side_) all.insert(rel);
    std::vector<std::string> deliberate, conflicts;
    for (const std::string& rel : all) {
      switch (Classify(rel, scope)) {
        case Action::kInSync:
          break;
        case Action::kUpload:
          uploads_.push_back(rel);
          break;
        case Action::kDownload:
          downloads_.push_back(rel);
          break;
        case Action::kDeleteLocal:
          del_local_.push_back(rel);
          break;
        case Action::kDeleteRemote:
          del_remote_.push_back(rel);
          break;
        case Action::kDeleteDeliberate:
          deliberate.push_back(rel);
          break;
        case Action::kConflict:
          conflicts.push_back(rel);
          break;
      }
    }
    // Both delete lists need a baseline entry, so with an empty baseline they are empty and there
    // is nothing to guard.
    if (!base_.empty()) {
      // Ten known files allow 5 deletions per side, and a sixth trips the guard. Four known files
      // would allow 2 by half, so the floor raises that to 3.
      size_t limit = std::max(base_.size() / 2, kDeleteGuardFloor);
      if (del_local_.size() > limit || del_remote_.size() > limit) {
        log_.Warn("lab sync: refusing suspicious mass-delete; re-unioning this pass",
                  {{"root", root_},
                   {"del_local", del_local_.size()},
                   {"del_remote", del_remote_.size()},
                   {"local_files", local_.size()},
                   {"remote_files", remote_side_.size()},
                   {"baseline_size", base_.size()}});
        // One side over the limit cancels the planned deletions of both. The swap is sound because
        // a path in del_local_ has a local file to upload and one in del_remote_ has an object to
        // download, which Upload and Download rely on when they call at().
        uploads_.insert(uploads_.end(), del_local_.begin(), del_local_.end());
        downloads_.insert(downloads_.end(), del_remote_.begin(), del_remote_.end());
        del_local_.clear();
        del_remote_.clear();
      }
    }
    // Added after the guard, so deliberate deletions neither count towards the limit nor get
    // turned into downloads.
    del_remote_.insert(del_remote_.end(), deliberate.begin(), deliberate.end());
    if (!conflicts.empty()) {
      log_.Warn("lab sync: content changed on both sides; local wins", {{"root", root_}, {"count", conflicts.size()}});
      uploads_.insert(uploads_.end(), conflicts.begin(), conflicts.end());
    }
  }

  // Restoring the old entry makes the next pass reach the same comparison again. A path that had
  // no entry gets none and still counts as new.
  void KeepOld(const std::string& rel) {
    if (auto b = base_.find(rel); b != base_.end()) new_base_[rel] = b->second;
  }
  void Skip(const std::string& rel, std::string_view op) {
    ++stats_.Skipped;
    KeepOld(rel);
    log_.Debug("lab sync: directory busy; will retry next pass", {{"root", root_}, {"rel", rel}, {"op", op}});
  }
  void Failed(const std::string& rel, std::string_view what, const Error& err) {
    ++stats_.Errors;
    KeepOld(rel);
    log_.Warn("lab sync: " + std::string(what) + " failed; will retry next pass",
              {{"root", root_}, {"rel", rel}, {"error", err}});
  }

  std::string Target(const std::string& rel) const { return root_ + "/" + rel; }
  static std::string FolderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

  void Upload(const std::string& rel) {
    const LocalMeta& meta = local_.at(rel);
    // The lock is taken on the file's folder, not on the file. The release function may be empty,
    // hence the test before each call.
    auto [release, granted] = paths_.ReadAccess(FolderOf(meta.abs));
    if (!granted) return Skip(rel, "upload");
    auto gen = remote_.Upload(ctx_, rel, meta.abs);
    if (release) release();
    if (!gen) return Failed(rel, "upload", gen.error());
    // Size and mtime come from the walk and the generation from the upload, so the next pass finds
    // both sides unchanged unless one has moved on.
    new_base_[rel] = {meta.size, meta.mtime, *gen};
    ++stats_.Transfers;
  }

  void Download(const std::string& rel) {
    std::string target = Target(rel);
    if (!ParentsUnlinked(root_, rel)) {
      return Failed(rel, "download", Error::New("a folder on the way is a symbolic link or not a folder"));
    }
    auto [release, granted] = paths_.WriteAccess(FolderOf(target));
    if (!granted) return Skip(rel, "download");
    if (Status got = remote_.Download(ctx_, rel, target); !got.ok()) {
      if (release) release();
      return Failed(rel, "download", got.error());
    }
    // The mtime to remember is that of the file just written, so it is read back while the folder
    // is still held; otherwise the download would look like a local edit next time.
    struct stat st;
    int rc = ::lstat(target.c_str(), &st);
    // Saved before release runs, since that call may change errno.
    int err = errno;
    if (release) release();
    if (rc != 0) return Failed(rel, "stat after download", Error::New(std::strerror(err)));
    // Records the listed generation. If the object was replaced between listing and download, the
    // next listing shows another generation and the file is fetched again.
    new_base_[rel] = {st.st_size, Nanos(st.st_mtim), remote_side_.at(rel)};
    ++stats_.Transfers;
  }

  void DeleteLocal(const std::string& rel) {
    std::string target = Target(rel);
    if (!ParentsUnlinked(root_, rel)) {
      return Failed(rel, "local delete", Error::New("a folder on the way is a symbolic link or not a folder"));
    }
    auto [release, granted] = paths_.WriteAccess(FolderOf(target));
    if (!granted) return Skip(rel, "local delete");
    // A file that is already gone counts as deleted. On success no entry is written, so the path
    // drops out of the baseline.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      Error err = Error::New(std::strerror(errno));
      if (release) release();
      return Failed(rel, "local delete", err);
    }
    Prune(target);
    if (release) release();
    ++stats_.Deletes;
  }

  // Removes the folders a deletion left empty, up to and not including the lab folder.
  void Prune(const std::string& file) {
    fs::path root = fs::path(root_).lexically_normal();
    fs::path dir = fs::path(file).lexically_normal().parent_path();
    // The length test ends the climb if the path does not lie below the root, where the equality
    // test alone would never match.
    while (dir != root && dir.native().size() > root.native().size()) {
      std::error_code ec;
      if (!fs::is_empty(dir, ec) || ec) return;
      if (::rmdir(dir.c_str()) != 0) return;
      dir = dir.parent_path();
    }
  }

  // Takes no path lock, since no local folder is touched.
  void DeleteRemote(const std::string& rel) {
    if (Status gone = remote_.Delete(ctx_, rel); !gone.ok()) return Failed(rel, "remote delete", gone.error());
    ++stats_.Deletes;
  }

  void SaveBaseline() {
    fs::path dir = fs::path(root_) / kStateDirName;
    auto warn = [&](const Error& err) {
      log_.Warn("lab sync: persisting baseline; next pass will re-union", {{"root", root_}, {"error", err}});
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return warn(printfmt::Errorf("creating sync state dir: %s", ec.message()));
    // Written beside the final file so that the rename stays on one filesystem and replaces the
    // old baseline in one step; a reader never finds half a file.
    fs::path tmp = dir / (std::string(kBaselineName) + ".tmp");
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << FormatBaseline(new_base_);
      // Closing flushes the buffer, so a full disk shows up in the stream state tested next,
      // before the old baseline is replaced.
      out.close();
      if (!out) return warn(printfmt::Errorf("writing baseline: %s", std::strerror(errno)));
    }
    fs::permissions(tmp, fs::perms(0644), fs::perm_options::replace, ec);
    fs::rename(tmp, dir / kBaselineName, ec);
    if (ec) return warn(printfmt::Errorf("committing baseline: %s", ec.message()));
  }

  const Context& ctx_;
  std::string root_;
  Remote& remote_;
  const PathLock& paths_;
  log::Logger& log_;
  Baseline base_;
  Baseline new_base_;
  std::map<std::string, LocalMeta> local_;
  std::map<std::string, int64_t> remote_side_;
  std::vector<std::string> uploads_, downloads_, del_local_, del_remote_;
  BisyncStats stats_;
};

// Stands in when the caller passes no lock: access is granted at once and the release does
// nothing.
class NoPathLock final : public PathLock {
 public:
  std::pair<Release, bool> ReadAccess(const std::string&) const override { return {[] {}, true}; }
  std::pair<Release, bool> WriteAccess(const std::string&) const override { return {[] {}, true}; }
};

}  // namespace

bool IsPlainRelativePath(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  if (rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    // A trailing slash leaves an empty last element, so "a/b/" is refused, while "a..b" passes
    // because whole elements are compared.
    std::string_view element = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<BisyncStats> BisyncOnce(const Context& ctx, const std::string& root, Remote& remote, const BisyncScope& scope,
                               const PathLock* paths, log::Logger& logger) {
  // An empty root would turn the target of "a.txt" into "/a.txt", at the top of the filesystem.
  if (root.empty()) return Fail(Error::New("lab sync: empty local root"));
  OT_ASSIGN_OR_RETURN(CompiledScope compiled, CompileScope(scope));
  // Static because Pass keeps a reference to the lock; it holds no state, so passes can share it.
  static const NoPathLock kGrantAll;
  Pass pass(ctx, root, remote, paths != nullptr ? *paths : kGrantAll, logger);
  return pass.Run(compiled);
}

}  // namespace ot::labsync
