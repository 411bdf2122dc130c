// Packing and unpacking bundle archives, finding the package inside one, and staging cleanup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "core/filesystem/fsutil/posix.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/bundle/temp.h"

namespace ot::bundle {
namespace {

namespace fs = std::filesystem;

// The error number is passed in, not read from errno here, because building the message may itself
// change errno. Callers also pass the value of a std::error_code from the filesystem calls.
Error PathError(std::string_view op, const std::string& path, int err) {
  return Error::New(printfmt::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than offered, so the written part is cut off the front and the
    // rest is tried again. An interrupted call wrote nothing and is repeated.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Sorted names of a folder's entries.
Result<std::vector<std::string>> ListNames(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  // The error_code overloads keep this from throwing. A failure to open and a failure halfway both
  // end the loop with ec set, and the partial list is then dropped.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Fail(PathError("open", dir, ec.value()));
  // Directory order is unspecified; sorting makes later choices and error texts the same on every
  // run.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<TempFile> TempFile::Create(std::string_view pattern_prefix, std::string_view suffix) {
  std::string pattern =
      (fs::temp_directory_path() / (std::string(pattern_prefix) + "XXXXXX" + std::string(suffix))).string();
  // The six X are replaced inside pattern, which afterwards holds the real path. The suffix length
  // tells where they end: for ".ostrel" the last 7 characters are left alone.
  int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return Fail(PathError("open", pattern, errno));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return TempFile(fd, pattern);
}

// Close sets the descriptor to -1, so it is not closed twice here, while the file itself is still
// removed.
TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) RemoveOrWarn(path_);
}

Status TempFile::Close() {
  int rc = ::close(fd_);
  // Cleared even when closing failed: the number may already belong to another open file, and a
  // second close would hit that one.
  fd_ = -1;
  if (rc != 0) return PathError("close", path_, errno);
  return {};
}

// Unlike TempFile, the folder has no owner that removes it; that is left to the caller.
Result<std::string> MakeTempDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(PathError("mkdir", pattern, errno));
  return pattern;
}

Result<std::string> ZipDirToBytes(const std::string& dir) {
  auto temp = TempFile::Create("ot-bundle-", ".ostrel");
  if (!temp) return Fail(printfmt::Errorf("bundle: creating temp archive: %w", temp.error()));
  // The file only reserves a unique name. Its descriptor is closed first because ZipDir works on
  // the path.
  if (Status closed = temp->Close(); !closed.ok()) {
    return Fail(printfmt::Errorf("bundle: preparing temp archive: %w", closed.error()));
  }
  if (Status zipped = fsutil::ZipDir(dir, temp->path()); !zipped.ok()) {
    return Fail(printfmt::Errorf("bundle: zipping: %w", zipped.error()));
  }
  // The archive is ours, just written; its size is bounded by what the folder held.
  return files::ReadRegularFile(temp->path(), UINT64_MAX);
}

Status UnzipBytesToDir(std::string_view data, const std::string& dest_dir, const fsutil::UnzipLimits& limits) {
  auto temp = TempFile::Create("ot-bundle-", ".ostrel");
  if (!temp) return printfmt::Errorf("creating temp archive: %w", temp.error());
  // If writing fails, the result of the close is dropped so that the write error is the one
  // reported.
  if (Status written = WriteAll(temp->fd(), data, temp->path()); !written.ok()) {
    (void)temp->Close();
    return printfmt::Errorf("writing temp archive: %w", written.error());
  }
  // Closing comes before unpacking, since a write error may only show up at close and the archive
  // is then opened again by its path.
  if (Status closed = temp->Close(); !closed.ok()) return printfmt::Errorf("closing temp archive: %w", closed.error());
  if (Status unpacked = fsutil::UnzipToDir(temp->path(), dest_dir, limits); !unpacked.ok()) {
    return printfmt::Errorf("extracting archive: %w", unpacked.error());
  }
  return {};
}

// Looks only at folders directly under the stage. The names are sorted, so with packages Shop and
// Alpha the error names "Alpha" and "Shop" in that order, whichever was unpacked first.
Result<std::string> FindScenarioPackageDir(const std::string& stage_dir) {
  auto names = ListNames(stage_dir);
  if (!names) return Fail(printfmt::Errorf("scenario bundle: reading archive: %w", names.error()));
  std::string found;
  for (const std::string& name : *names) {
    const fs::path entry = fs::path(stage_dir) / name;
    struct stat st {};
    // Unpacking makes no links; a folder entry is taken only as the folder it is.
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const fs::path manifest = entry / std::string(kScenarioManifestFile);
    if (::lstat(manifest.c_str(), &st) != 0) {
      // Only a manifest that is really absent skips the folder. Any other failure stops the
      // search, since skipping could hide a second package.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return Fail(printfmt::Errorf("scenario bundle: checking %q for a %s: %w", name, kScenarioManifestFile,
                                PathError("stat", manifest.string(), errno)));
    }
    if (!found.empty()) {
      return Fail(
          printfmt::Errorf("scenario bundle: archive contains more than one scenario package (%q and %q)", found, name));
    }
    found = name;
  }
  if (found.empty()) {
    return Fail(printfmt::Errorf("scenario bundle: archive contains no scenario package (a folder with a %s)",
                              kScenarioManifestFile));
  }
  return (fs::path(stage_dir) / found).string();
}

Status CopyScenarioDir(const std::string& src_dir, const std::string& dst) {
  // Listed before the destination is made, so a missing source leaves no empty package folder
  // behind.
  auto names = ListNames(src_dir);
  if (!names) return printfmt::Errorf("reading scenario directory: %w", names.error());
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return printfmt::Errorf("creating package directory: %w", PathError("mkdir", dst, ec.value()));
  for (const std::string& name : *names) {
    // Compared with top-level names only: "experiments" is left out, while "docs/experiments" is
    // copied along with docs.
    if (name == "experiments") continue;
    const std::string from = (fs::path(src_dir) / name).string();
    const std::string to = (fs::path(dst) / name).string();
    struct stat st {};
    // lstat looks at the entry itself, so a link is seen as a link and refused below. Entries
    // copied before a failure stay in dst.
    if (::lstat(from.c_str(), &st) != 0) return PathError("lstat", from, errno);
    if (S_ISDIR(st.st_mode)) {
      OT_RETURN_IF_ERROR(fsutil::CopyTree(from, to));
    } else if (S_ISREG(st.st_mode)) {
      OT_RETURN_IF_ERROR(fsutil::CopyFile(from, to));
    } else {
      // A link or device would be packed as what it points at; the archive holds regular files.
      return Error::New(
          printfmt::Sprintf("%q is not a regular file (%s)", from, fsutil::internal::ModeTypeText(st.st_mode)));
    }
  }
  return {};
}

void CleanupDir(const std::string& dir, Status& result) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  // An earlier error in result wins, and the cleaning failure is then dropped. A folder that is
  // already gone is no error for remove_all.
  if (ec && result.ok()) {
    result = printfmt::Errorf("cleaning staging directory %q: %w", dir, PathError("remove", dir, ec.value()));
  }
}

// Serves places that cannot return a status, such as the TempFile destructor, so a failure is only
// logged.
void RemoveOrWarn(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) log::Default().Warn("removing transient path", {{"path", path}, {"error", ec.message()}});
}

}  // namespace ot::bundle
