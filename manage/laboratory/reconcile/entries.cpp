/*
 * Lists folders and reads modification times through POSIX calls that look at an entry itself, not
 * at what a link points to, and turns failures into errors that carry the path.
 */
#include "manage/laboratory/reconcile/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/printfmt/printfmt.h"

namespace ot::reconcile {

Result<std::vector<Entry>> ReadEntries(const std::string& dir) {
  // O_NOFOLLOW with O_DIRECTORY makes the open fail if the folder was swapped for a link or a file
  // after the caller looked at it.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(printfmt::Errorf("open %s: %s", dir, std::strerror(errno)));
  DIR* stream = ::fdopendir(fd);
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close, and errno is saved first because close may change it.
  if (stream == nullptr) {
    int code = errno;
    ::close(fd);
    return Fail(printfmt::Errorf("open %s: %s", dir, std::strerror(code)));
  }
  std::vector<Entry> entries;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looks the name up relative to the open folder, so a renamed parent does not matter. An entry
    // that cannot be examined is kept as not a folder.
    bool folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({.Name = std::move(name), .Folder = folder});
    errno = 0;
  }
  // Saved before closedir can overwrite it. A failed read discards the partial list, so callers do
  // not mistake it for the whole folder.
  int code = errno;
  ::closedir(stream);
  if (code != 0) return Fail(printfmt::Errorf("reading %s: %s", dir, std::strerror(code)));
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return entries;
}

Result<models::Time> ModTime(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(printfmt::Errorf("lstat %s: %s", path, std::strerror(errno)));
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return models::Time(std::chrono::duration_cast<std::chrono::nanoseconds>(since));
}

}  // namespace ot::reconcile
