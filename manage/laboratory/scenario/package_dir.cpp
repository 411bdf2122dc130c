/*
 * Reads, writes and removes files below one open folder by walking descriptors. SplitRelative
 * turns a path into checked segments, parentOf walks all but the last of them from fd_ and hands
 * back the parent folder's descriptor, and the calling method then acts on the last segment
 * relative to it. Check does its own walk, since it must also look at the last segment and treat
 * missing steps as success. Write and MakeParents collect folders in `made`, a list that
 * RemoveEmptyFolders can take to undo them.
 */
#include "manage/laboratory/scenario/package_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/scratch.h"

namespace ot::labscenario {
namespace {

// "<op> <path>: <reason>", findable as files::ErrMissing when the reason is ENOENT.
Error sysError(std::string_view op, std::string_view path, int code) {
  std::string text = std::strerror(code);
  // Lowers the first letter so the reason reads well after a colon, as in "open /a/b: no such file
  // or directory".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  std::string message = std::string(op) + " " + std::string(path) + ": " + text;
  // ENOTDIR counts as missing too: when "a" is a plain file, "a/b" cannot exist.
  if (code == ENOENT || code == ENOTDIR) return Error::WithCause(std::move(message), Error::From(files::ErrMissing));
  return Error::New(std::move(message));
}

// Closes a descriptor when it goes out of scope.
struct FD {
  int fd = -1;
  explicit FD(int f) : fd(f) {}
  FD(const FD&) = delete;
  ~FD() {
    if (fd >= 0) ::close(fd);
  }
  // Passes ownership to the caller; the destructor then finds -1 and closes nothing.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Joins the first `count` segments for messages and for `made`: {"a", "b", "c"} with 2 gives
// "a/b". A count beyond the end is cut to the size.
std::string joinSegments(const std::vector<std::string>& segments, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  return out;
}

// One write may take only part of the bytes, so the loop drops what was written and goes on: of 10
// bytes with 4 taken, 6 remain. A call interrupted by a signal is repeated. Empty input succeeds
// without a call.
Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> SplitRelative(std::string_view rel) {
  auto bad = [&] { return Fail(printfmt::Errorf("scenario: invalid scenario file path %q", rel)); };
  // A NUL is refused because the segments are later passed as C strings, which would end at it and
  // name another file.
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos) return bad();
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    std::string_view segment =
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Also catches doubled and trailing slashes, which leave an empty segment: "a//b" and "a/"
    // both fail. A successful result has at least one segment, which is why callers use back()
    // without a check.
    if (segment.empty() || segment == "." || segment == "..") return bad();
    segments.emplace_back(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

Result<PackageDir> PackageDir::Open(const std::string& folder) {
  // O_NOFOLLOW is left out here, unlike in the walks below, so the scenario folder itself may be
  // reached through a link.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(sysError("open", folder, errno));
  return PackageDir(fd, folder);
}

PackageDir::~PackageDir() {
  if (fd_ >= 0) ::close(fd_);
}

// The returned descriptor belongs to the caller, who must close it. For {"a", "b", "c.txt"} it
// opens "a", then "b", and returns "b"; for a single segment it returns a duplicate of the
// scenario folder.
Result<int> PackageDir::parentOf(const std::vector<std::string>& segments, bool create,
                                 std::vector<std::string>* made) const {
  // Works on a duplicate because the loop closes each folder as it leaves it, and fd_ must stay
  // open for later calls.
  int current = ::dup(fd_);
  if (current < 0) return Fail(sysError("dup", folder_, errno));
  FD holder(current);
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const std::string& segment = segments[i];
    int next = ::openat(holder.fd, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because the folder may have appeared since the failed open; the openat
      // that follows still refuses it if it is a link or a file.
      if (::mkdirat(holder.fd, segment.c_str(), 0755) != 0 && errno != EEXIST) {
        return Fail(sysError("mkdir", folder_ + "/" + joinSegments(segments, i + 1), errno));
      }
      if (made != nullptr) made->push_back(joinSegments(segments, i + 1));
      next = ::openat(holder.fd, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // Saved because the fstatat below may overwrite errno.
      int code = errno;
      struct stat info {};
      // Opening a link with O_NOFOLLOW and O_DIRECTORY can report either code, and ENOTDIR also
      // stands for a plain file, so the entry itself is inspected to tell a link from a file.
      if ((code == ELOOP || code == ENOTDIR) &&
          ::fstatat(holder.fd, segment.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return Fail(Error::New(std::string(kCrossesSymlink)));
      }
      return Fail(sysError("open", folder_ + "/" + joinSegments(segments, i + 1), code));
    }
    ::close(holder.fd);
    // The holder now owns the next folder, so one descriptor is open between steps and an early
    // return closes it.
    holder.fd = next;
  }
  return holder.release();
}

Status PackageDir::Check(std::string_view rel) const {
  OT_ASSIGN_OR_RETURN(std::vector<std::string> segments, SplitRelative(rel));
  int current = ::dup(fd_);
  if (current < 0)
    return Fail(printfmt::Errorf("scenario: inspect scenario file path: %w", sysError("dup", folder_, errno)));
  FD holder(current);
  for (size_t i = 0; i < segments.size(); ++i) {
    struct stat info {};
    if (::fstatat(holder.fd, segments[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {};  // the rest does not exist yet
      return Fail(printfmt::Errorf("scenario: inspect scenario file path: %w",
                                sysError("lstat", folder_ + "/" + joinSegments(segments, i + 1), errno)));
    }
    if (S_ISLNK(info.st_mode)) return Fail(Error::New(std::string(kCrossesSymlink)));
    // The last segment is inspected but not opened, so it may be of any type except a link.
    if (i + 1 == segments.size()) break;
    if (!S_ISDIR(info.st_mode)) return {};  // nothing can lie below a file
    int next = ::openat(holder.fd, segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      return Fail(printfmt::Errorf("scenario: inspect scenario file path: %w",
                                sysError("open", folder_ + "/" + joinSegments(segments, i + 1), errno)));
    }
    ::close(holder.fd);
    holder.fd = next;
  }
  return {};
}

Result<std::optional<std::string>> PackageDir::Read(std::string_view rel) const {
  OT_ASSIGN_OR_RETURN(std::vector<std::string> segments, SplitRelative(rel));
  const std::string path = folder_ + "/" + std::string(rel);
  auto parent = parentOf(segments, false, nullptr);
  if (!parent) {
    // Covers both a missing folder on the way and a plain file standing in a folder's place, so
    // both read as absent.
    if (Is(parent.error(), files::ErrMissing)) return std::optional<std::string>();
    return Fail(parent.error());
  }
  FD dir(*parent);
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the regular file check
  // below then refuses it.
  int fd = ::openat(dir.fd, segments.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    if (code == ENOENT) return std::optional<std::string>();
    if (code == ELOOP) return Fail(Error::New(std::string(kCrossesSymlink)));
    return Fail(sysError("open", path, code));
  }
  FD file(fd);
  struct stat info {};
  // Asks the open descriptor, not the name, so type and size belong to the very file that is read.
  if (::fstat(file.fd, &info) != 0) return Fail(sysError("stat", path, errno));
  if (!S_ISREG(info.st_mode))
    return Fail(Error::WithCause(path + ": not a regular file", Error::From(files::ErrFolder)));
  if (static_cast<uint64_t>(info.st_size) > files::kMaxFileBytes) {
    return Fail(Error::New(path + ": larger than " + files::SizeText(files::kMaxFileBytes)));
  }
  std::string data;
  data.resize(static_cast<size_t>(info.st_size));
  size_t have = 0;
  while (true) {
    // The size from fstat is only a starting guess; the loop ends at end of file. A 10-byte file
    // fills the buffer, grows it to 4106, reads 0 and is cut back to 10.
    if (have == data.size()) data.resize(data.size() + 4096);
    ssize_t n = ::read(file.fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    // Checked again while reading, because the file may have grown since fstat.
    if (have > files::kMaxFileBytes) {
      return Fail(Error::New(path + ": larger than " + files::SizeText(files::kMaxFileBytes)));
    }
  }
  data.resize(have);
  return std::optional<std::string>(std::move(data));
}

Status PackageDir::Write(std::string_view rel, std::string_view bytes, std::vector<std::string>* made) const {
  OT_ASSIGN_OR_RETURN(std::vector<std::string> segments, SplitRelative(rel));
  const std::string path = folder_ + "/" + std::string(rel);
  OT_ASSIGN_OR_RETURN(int parent, parentOf(segments, true, made));
  FD dir(parent);
  const std::string& base = segments.back();
  struct stat existing {};
  // A target that is a link or not a regular file is refused before any temporary file is made; a
  // missing target is fine.
  if (::fstatat(dir.fd, base.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(existing.st_mode)) return Fail(Error::New(std::string(kCrossesSymlink)));
    if (!S_ISREG(existing.st_mode)) return Fail(Error::New(path + ": not a regular file"));
  }
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string pattern = filelayout::PartialPattern(base);
  const size_t star = pattern.find('*');
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The star is replaced by a random number below 2^32: pattern "x*y" with 7 gives "x7y". O_EXCL
    // makes a taken name fail with EEXIST, which leads to another try, up to 100.
    temp = pattern.substr(0, star) + std::to_string(random() % 4294967296u) + pattern.substr(star + 1);
    fd = ::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return Fail(sysError("open", folder_ + "/" + temp, errno));
  }
  if (fd < 0) return Fail(sysError("open", folder_ + "/" + temp, EEXIST));
  FD file(fd);
  // Used for each failure once the temporary file exists: it is removed, and the old target is
  // left as it was.
  auto discard = [&](Error err) -> Status {
    ::unlinkat(dir.fd, temp.c_str(), 0);
    return Fail(std::move(err));
  };
  if (Status wrote = writeAll(file.fd, bytes, path); !wrote.ok()) return discard(wrote.error());
  // The mode given to openat is reduced by the umask, for example to 0600 under 077, so it is set
  // again explicitly.
  if (::fchmod(file.fd, 0644) != 0) return discard(sysError("chmod", path, errno));
  // Must come before the rename, so that the target's name is not switched to content that has not
  // reached the disk.
  if (::fsync(file.fd) != 0) return discard(sysError("sync", path, errno));
  // The descriptor is released first so that `file` does not close it again; the result is checked
  // because close can report a late write error.
  if (::close(file.release()) != 0) return discard(sysError("close", path, errno));
  if (::renameat(dir.fd, temp.c_str(), dir.fd, base.c_str()) != 0) return discard(sysError("rename", path, errno));
  return {};
}

Status PackageDir::MakeParents(std::string_view rel, std::vector<std::string>* made) const {
  OT_ASSIGN_OR_RETURN(std::vector<std::string> segments, SplitRelative(rel));
  OT_ASSIGN_OR_RETURN(int parent, parentOf(segments, true, made));
  ::close(parent);
  return {};
}

Result<bool> PackageDir::Remove(std::string_view rel) const {
  OT_ASSIGN_OR_RETURN(std::vector<std::string> segments, SplitRelative(rel));
  auto parent = parentOf(segments, false, nullptr);
  if (!parent) {
    if (Is(parent.error(), files::ErrMissing)) return false;
    return Fail(parent.error());
  }
  FD dir(*parent);
  // With flags 0 a folder is not removed but reported as an error, and a link is removed itself,
  // not what it points to.
  if (::unlinkat(dir.fd, segments.back().c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    return Fail(sysError("remove", folder_ + "/" + std::string(rel), errno));
  }
  return true;
}

void PackageDir::RemoveEmptyFolders(const std::vector<std::string>& made) const {
  // `made` lists outer folders first, so it is walked backwards: {"a", "a/b"} removes "a/b", then
  // "a". A folder that still has content stops the loop, since the ones around it cannot be empty
  // either. Failures are not reported.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    auto segments = SplitRelative(*it);
    if (!segments) return;
    auto parent = parentOf(*segments, false, nullptr);
    if (!parent) return;
    FD dir(*parent);
    if (::unlinkat(dir.fd, segments->back().c_str(), AT_REMOVEDIR) != 0) return;
  }
}

// Each failure, an invalid path included, gives false, so false does not prove that nothing is
// there.
bool PackageDir::IsFile(std::string_view rel) const {
  auto segments = SplitRelative(rel);
  if (!segments) return false;
  auto parent = parentOf(*segments, false, nullptr);
  if (!parent) return false;
  FD dir(*parent);
  struct stat info {};
  return ::fstatat(dir.fd, segments->back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

bool PackageDir::IsFolder(std::string_view rel) const {
  auto segments = SplitRelative(rel);
  if (!segments) return false;
  auto parent = parentOf(*segments, false, nullptr);
  if (!parent) return false;
  FD dir(*parent);
  struct stat info {};
  return ::fstatat(dir.fd, segments->back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace ot::labscenario
