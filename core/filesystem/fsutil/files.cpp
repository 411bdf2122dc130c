// Copies, atomic writes and removal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/scratch.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "core/filesystem/fsutil/posix.h"

namespace ot::fsutil {
namespace {

using internal::PathError;

// Writes all of `data` to `fd`.
bool WriteAll(int fd, const char* data, size_t size) {
  // One write may take fewer bytes than offered, so the loop moves on by what was accepted. For
  // empty data it makes no call and succeeds. On false, errno still holds the cause, and callers
  // read it at once.
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      // A signal arrived before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// The text after the last "/", or the whole path when there is none; a path ending in "/" gives
// empty text.
std::string Base(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reserves a fresh temporary name beside the target: ".<base>.ot-partial-<random>.tmp", made
// with O_EXCL so that no two writers share one. The file itself is created; the caller closes it.
Result<std::pair<std::string, int>> CreatePartial(const std::string& folder, const std::string& base) {
  // One generator per thread, seeded on that thread's first call, needs no lock. Uniqueness does
  // not rest on it: a clash merely costs another attempt.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string pattern = filelayout::PartialPattern(base);
  const size_t star = pattern.find('*');
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = internal::Join(
        folder, pattern.substr(0, star) + std::to_string(random() % 4294967296u) + pattern.substr(star + 1));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(path, fd);
    // Just a taken name is worth another try; a missing folder or a denied permission would fail
    // the same way each time.
    if (errno != EEXIST) return Fail(PathError("open", path, errno));
  }
  return Fail(PathError("open", internal::Join(folder, pattern), EEXIST));
}

// Opens the file anew because the writing callback was given a path, not a descriptor. fsync
// flushes the file's data whichever descriptor wrote it.
Status syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::vector<Error> failures;
  if (::fsync(fd) != 0) failures.push_back(PathError("sync", path, errno));
  // The close is attempted even after a failed sync, so the descriptor is not leaked and both
  // errors are reported. Each errno is read before the next system call can replace it.
  if (::close(fd) != 0) failures.push_back(PathError("close", path, errno));
  if (failures.empty()) return {};
  return Fail(Error::Join(std::move(failures)));
}

// Creates `path` with `mode` and writes `write`'s output to it; close failures are joined.
Status CreateAndWrite(const std::string& path, mode_t mode, const std::function<Status(int)>& write) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::vector<Error> failures;
  // A failed write does not return early, because the descriptor still has to be closed below.
  if (Status failed = write(fd); !failed.ok()) failures.push_back(failed.error());
  if (::close(fd) != 0) failures.push_back(PathError("close", path, errno));
  if (failures.empty()) return {};
  if (failures.size() == 1) return Fail(failures[0]);
  return Fail(Error::Join(std::move(failures)));
}

}  // namespace

// Writes straight into the destination, truncating an existing file, so a copy that fails half-way
// leaves the bytes written so far. WriteFileAtomic is the one that keeps the old file until the
// new one is complete.
Status CopyFile(const std::string& source, const std::string& destination) {
  if (auto made = internal::MkdirAll(internal::Dir(destination)); !made.ok()) {
    return Fail(printfmt::Errorf("copy: creating parent of %q: %w", destination, made.error()));
  }
  // The source is opened first, so a missing source neither creates nor truncates the destination.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(printfmt::Errorf("copy: opening %q: %w", source, PathError("open", source, errno)));
  // The new file gets 0666 less the umask; the source's permissions are not carried over.
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    // Saved before closing the source, since close may overwrite errno.
    int code = errno;
    ::close(in);
    return Fail(printfmt::Errorf("copy: creating %q: %w", destination, PathError("open", destination, code)));
  }
  std::optional<Error> failure;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = printfmt::Errorf("copy: %q to %q: %w", source, destination, PathError("read", source, errno));
      break;
    }
    if (got == 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(got))) {
      failure = printfmt::Errorf("copy: %q to %q: %w", source, destination, PathError("write", destination, errno));
      break;
    }
  }
  // close stands first in the condition so that it runs even when the copy has already failed; the
  // first failure is the one kept. A close error counts because some file systems report a failed
  // write no earlier than this.
  if (::close(out) != 0 && !failure) {
    failure = printfmt::Errorf("copy: closing %q: %w", destination, PathError("close", destination, errno));
  }
  if (::close(in) != 0 && !failure)
    failure = printfmt::Errorf("copy: closing %q: %w", source, PathError("close", source, errno));
  if (failure) return Fail(*failure);
  return {};
}

// Copies a folder by walking the source and rebuilding each relative path under the destination.
// Folders are created in their own right, so empty ones are copied too. After an error, what was
// already copied stays.
Status CopyTree(const std::string& source, const std::string& destination,
                const std::function<bool(std::string_view)>& skip) {
  return internal::Walk(
      source, [&](const std::string& path, const std::string& rel, const struct stat& info) -> Result<bool> {
        // The root arrives as "." and is not offered to skip, so a predicate cannot drop the whole
        // tree by matching it.
        if (skip && rel != "." && skip(rel)) return false;  // a file passed over, or a folder with its contents
        std::string target = internal::Join(destination, rel);
        if (S_ISDIR(info.st_mode)) {
          OT_RETURN_IF_ERROR(internal::MkdirAll(target));
          return true;
        }
        // Refused before CopyFile opens it: opening a FIFO for reading, for one, could block until
        // a writer appears.
        if (!S_ISREG(info.st_mode)) {
          return Fail(
              printfmt::Sprintf("copying %q: not a regular file (%s)", path, internal::ModeTypeText(info.st_mode)));
        }
        OT_RETURN_IF_ERROR(CopyFile(path, target));
        return true;
      });
}

// Reserves a temporary name, lets the callback write the file there, syncs it, renames it over the
// target and syncs the folder. Until the rename the old target is untouched, so readers see either
// the old file or the complete new one. The callback must create the file at the path it is given
// and have its data written when it returns. If the last folder sync fails, an error is returned
// although the new file is already in place.
Status WriteFileAtomic(const std::string& target, const std::function<Status(const std::string&)>& write) {
  // The temporary file lives beside the target because rename cannot cross file systems.
  std::string folder = internal::Dir(target);
  if (auto made = internal::MkdirAll(folder); !made.ok()) {
    return Fail(printfmt::Errorf("write %s: creating its directory: %w", target, made.error()));
  }
  auto reserved = CreatePartial(folder, Base(target));
  if (!reserved) return Fail(printfmt::Errorf("write %s: %w", target, reserved.error()));
  const std::string partial = reserved->first;
  // Only the name is reserved: the callback creates the file itself.
  std::vector<Error> reserve_failures;
  if (::close(reserved->second) != 0) reserve_failures.push_back(PathError("close", partial, errno));
  if (::unlink(partial.c_str()) != 0) reserve_failures.push_back(PathError("remove", partial, errno));
  // Each failure up to the rename leaves through here, so no temporary file stays behind. The
  // error is built before the unlink runs, so its errno is already captured; the unlink's own
  // result is ignored, as the file may not exist yet.
  auto fail = [&](Error err) -> Status {
    ::unlink(partial.c_str());
    return Fail(std::move(err));
  };
  if (!reserve_failures.empty())
    return fail(printfmt::Errorf("write %s: %w", target, Error::Join(std::move(reserve_failures))));
  if (auto written = write(partial); !written.ok()) return fail(written.error());
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (auto synced = syncFile(partial); !synced.ok()) return fail(printfmt::Errorf("write %s: %w", target, synced.error()));
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    return fail(printfmt::Errorf("write %s: renaming into place: %w", target, PathError("rename", partial, errno)));
  }
  // The rename lasts a crash only once the folder's entry is on disk: callers record the new file
  // (or delete the one it supersedes) right after.
  if (auto synced = SyncDir(folder); !synced.ok()) return Fail(printfmt::Errorf("write %s: %w", target, synced.error()));
  return {};
}

// Makes changes to a folder's entries, such as a rename, last through a crash. A folder can be
// opened only for reading, which is enough for fsync.
Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", dir, errno));
  std::vector<Error> failures;
  if (::fsync(fd) != 0) failures.push_back(PathError("sync", dir, errno));
  if (::close(fd) != 0) failures.push_back(PathError("close", dir, errno));
  if (failures.empty()) return {};
  return Fail(Error::Join(std::move(failures)));
}

// The file is created with 0644 less the umask, and a replaced target's own mode is not kept,
// since the rename puts a new file in its place.
Status WriteBytes(const std::string& target, std::string_view bytes) {
  return WriteFileAtomic(target, [&](const std::string& partial) {
    return CreateAndWrite(partial, 0644, [&](int fd) -> Status {
      if (!WriteAll(fd, bytes.data(), bytes.size())) return PathError("write", partial, errno);
      return {};
    });
  });
}

Status WriteBytesWithMode(const std::string& target, std::string_view bytes, mode_t mode) {
  return WriteFileAtomic(target, [&](const std::string& partial) {
    return CreateAndWrite(partial, mode, [&](int fd) -> Status {
      if (!WriteAll(fd, bytes.data(), bytes.size())) return PathError("write", partial, errno);
      // The umask narrowed the mode at creation; the file gets exactly the one asked for.
      if (::fchmod(fd, mode) != 0) return PathError("chmod", partial, errno);
      return {};
    });
  });
}

Status WriteReader(const std::string& target, std::istream& stream) {
  return WriteFileAtomic(target, [&](const std::string& partial) {
    return CreateAndWrite(partial, 0666, [&](int fd) -> Status {
      char buffer[1 << 16];
      // A short last read sets the end and fail flags but gcount still reports its bytes, so they
      // are written before the loop ends. 70000 bytes arrive as 65536 and then 4464. An empty
      // stream gives an empty file.
      while (stream) {
        stream.read(buffer, sizeof buffer);
        std::streamsize got = stream.gcount();
        if (got > 0 && !WriteAll(fd, buffer, static_cast<size_t>(got))) return PathError("write", partial, errno);
      }
      // Checks bad() and not fail(), because reaching the end normally sets the fail flag too. The
      // error makes WriteFileAtomic discard the partial file and keep the old target.
      if (stream.bad()) return Error::New("read: stream failed");
      return {};
    });
  });
}

// Succeeds when the path is already gone, so it can be repeated. remove also deletes an empty
// folder; one with entries is an error.
Status RemoveIfPresent(const std::string& path) {
  if (::remove(path.c_str()) == 0 || errno == ENOENT) return {};
  return Fail(PathError("remove", path, errno));
}

}  // namespace ot::fsutil
