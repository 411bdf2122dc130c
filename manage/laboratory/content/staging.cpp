/*
 * Makes and removes staging folders and writes package files and configs into them. Callers create
 * a folder with MakeStaging, fill it through WritePackageFile and WriteConfig, and hold the
 * function from CleanupOf to remove it. Both writers go through WritePlainFile, and failures come
 * back as Status or Result values.
 */
#include "manage/laboratory/content/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/bundle/temp.h"
#include "manage/scenariofile/scenariofile.h"

namespace ot::content::internal {
namespace {

namespace fs = std::filesystem;

Error PathError(std::string_view op, const std::string& path, int err) {
  return Error::New(printfmt::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

// A folder that already exists is no error, so files sharing a parent can be written one after
// another.
Status MakeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return PathError("mkdir", dir.string(), ec.value());
  return {};
}

}  // namespace

Result<std::string> MakeStaging(std::string_view prefix) { return bundle::MakeTempDir(prefix); }

void RemoveStaging(const std::string& dir) { bundle::RemoveOrWarn(dir); }

// The flag is shared by all copies of the returned function, and exchange lets only the first
// caller through, even when copies run on different threads.
std::function<void()> CleanupOf(std::string dir) {
  if (dir.empty()) return [] {};
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [dir = std::move(dir), done] {
    if (!done->exchange(true)) RemoveStaging(dir);
  };
}

Status WritePlainFile(const std::string& path, std::string_view bytes) {
  // O_NOFOLLOW: a link planted at the path is not written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return PathError("open", path, errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return PathError("write", path, err);
    }
    // write may take fewer bytes than offered: if 4 of 10 are accepted, the next round offers the
    // other 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The mode given to open is cut by the umask and ignored for an existing file, so 0644 is set
  // explicitly.
  if (::fchmod(fd, 0644) != 0) {
    int err = errno;
    ::close(fd);
    return PathError("chmod", path, err);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return PathError("close", path, errno);
  return {};
}

Status WritePackageFile(const std::string& root, const PackageFile& file) {
  OT_ASSIGN_OR_RETURN(const std::string cleaned, CleanPackagePath(file.Path));
  // cleaned must be relative, since joining an absolute path would discard root.
  const fs::path target = fs::path(root) / cleaned;
  if (Status made = MakeDirs(target.parent_path()); !made.ok()) {
    return printfmt::Errorf("deploy package: creating directory for %q: %w", file.Path, made.error());
  }
  if (Status written = WritePlainFile(target.string(), file.Data); !written.ok()) {
    return printfmt::Errorf("deploy package: writing %q: %w", file.Path, written.error());
  }
  return {};
}

Result<std::shared_ptr<const model::Config>> WriteConfig(const std::string& dir,
                                                         const std::shared_ptr<const model::Config>& cfg,
                                                         std::string_view bytes) {
  OT_ASSIGN_OR_RETURN(const std::string target, labscenariofile::ConfigTarget(dir, cfg->Name));
  if (Status written = WritePlainFile(target, bytes); !written.ok()) {
    return Fail(printfmt::Errorf("copying config YAML: %w", written.error()));
  }
  // The other configs are removed only after the new one is written, so a failed write does not
  // cost them.
  if (Status pruned = labscenariofile::PruneOtherConfigs(dir, target); !pruned.ok()) {
    return Fail(printfmt::Errorf("removing superseded config YAML: %w", pruned.error()));
  }
  // cfg is shared and const, so the file name is set on a copy.
  auto named = std::make_shared<model::Config>(*cfg);
  named->SourceFilename = fs::path(target).filename().string();
  return std::shared_ptr<const model::Config>(std::move(named));
}

}  // namespace ot::content::internal
