/*
 * Replaces a scenario folder's config so that its name leads to either the old text or the
 * complete new one, even if the process stops midway. Rewrite settles the target and records it in
 * the marker, then passes the text through a TempConfig, whose steps must run in the order create,
 * write, close, rename. Other configs are pruned last, once the new one is in place and its folder
 * entry synced.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "manage/scenariofile/scenariofile.h"

namespace ot::labscenariofile {
namespace {

// The error number is a parameter so that callers capture errno before another call can change it.
Error PathError(std::string_view op, const std::string& path, int err) {
  return Error::New(printfmt::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write has written nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));  // a short write continues with the rest
  }
  return {};
}

Status SyncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", dir, errno);
  int rc = ::fsync(fd);
  // errno is saved first because close may overwrite it.
  int err = errno;
  ::close(fd);
  if (rc != 0) return PathError("sync", dir, err);
  return {};
}

// The temporary config file: created, filled, synced and moved over `target`; removed on every
// way out that leaves it behind.
class TempConfig {
 public:
  // The two members say what is left to undo: Close resets fd_, and a successful RenameOver
  // empties path_.
  ~TempConfig() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Status Create(const std::string& dir) {
    std::string pattern = (std::filesystem::path(dir) / "config-XXXXXX.yaml.tmp").string();
    // mkstemps replaces the six X's in place, so it needs a writable string and the length of the
    // suffix after them, 9 here. Because the name ends in ".tmp", IsYAMLName rejects it and
    // pruning passes it over.
    fd_ = ::mkstemps(pattern.data(), static_cast<int>(std::strlen(".yaml.tmp")));
    if (fd_ < 0) return printfmt::Errorf("creating temp file: %w", PathError("open", pattern, errno));
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    // Set only after success, so the destructor never unlinks a name that was not created.
    path_ = pattern;
    return {};
  }
  Status Write(std::string_view bytes) {
    Status written = WriteAll(fd_, bytes, path_);
    if (written.ok() && ::fsync(fd_) != 0) written = PathError("sync", path_, errno);
    if (!written.ok()) return printfmt::Errorf("writing temp file: %w", written.error());
    return {};
  }
  Status Close() {
    int rc = ::close(fd_);
    // Cleared before the result is checked, so a failed close is not repeated by the destructor.
    fd_ = -1;
    if (rc != 0) return printfmt::Errorf("closing temp file: %w", PathError("close", path_, errno));
    return {};
  }
  Status RenameOver(const std::string& target) {
    // mkstemps creates the file as 0600; the mode is widened before the rename, so the target
    // never appears with the narrower one.
    if (::chmod(path_.c_str(), 0644) != 0)
      return printfmt::Errorf("setting permissions: %w", PathError("chmod", path_, errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return printfmt::Errorf("renaming into place: %w", PathError("rename", path_, errno));
    }
    path_.clear();  // nothing is left to remove
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

Status Rewrite(const std::string& dir, std::string_view config_yaml, std::string_view name) {
  // Failing here leaves the folder untouched, as nothing has been written yet.
  OT_ASSIGN_OR_RETURN(const std::string target, ConfigTarget(dir, name));
  OT_RETURN_IF_ERROR(fsutil::WriteBytes((std::filesystem::path(dir) / std::string(kMarkerFile)).string(),
                                        std::filesystem::path(target).filename().string()));
  {
    TempConfig temp;
    OT_RETURN_IF_ERROR(temp.Create(dir));
    OT_RETURN_IF_ERROR(temp.Write(config_yaml));
    OT_RETURN_IF_ERROR(temp.Close());
    OT_RETURN_IF_ERROR(temp.RenameOver(target));
  }
  // The rename is durable only once the folder's entry is on disk.
  OT_RETURN_IF_ERROR(SyncFolder(dir));
  return PruneOtherConfigs(dir, target);
}

}  // namespace ot::labscenariofile
