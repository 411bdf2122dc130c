#include "platform/server/disk.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/timetext/time.h"
#include "platform/server/labs.h"

namespace ot::server {

namespace fs = std::filesystem;

namespace {

std::string ModTimeText(const struct stat& st) {
  const auto seconds = std::chrono::sys_seconds{std::chrono::seconds{st.st_mtim.tv_sec}};
  return timetext::FormatRFC3339(timetext::TimePoint{.Seconds = seconds, .Nanos = std::chrono::nanoseconds{0}, .Offset = {}});
}

// The entry at `path` without following a link; size 0 and no time when it cannot be read.
DiskEntry EntryOf(const fs::path& path) {
  DiskEntry entry{.Name = path.filename().string(), .Size = 0, .IsDir = false, .ModTime = ""};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return entry;
  entry.IsDir = S_ISDIR(st.st_mode);
  entry.Size = static_cast<int64_t>(st.st_size);
  entry.ModTime = ModTimeText(st);
  return entry;
}

// The folder's entries sorted by name; empty when it cannot be listed.
std::vector<DiskEntry> Listing(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
  std::sort(names.begin(), names.end());
  std::vector<DiskEntry> out;
  out.reserve(names.size());
  for (const fs::path& name : names) out.push_back(EntryOf(name));
  return out;
}

}  // namespace

void InspectFolder(const std::string& folder, LabDiskInfo& out) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  out.Exists = true;
  std::error_code ec;
  out.HasGit = fs::exists(fs::symlink_status(fs::path(folder) / ".git", ec));
  out.TopEntries = Listing(folder);

  // An explicit stack keeps deep trees off the call stack; names are visited in order.
  std::vector<fs::path> pending = {fs::path(folder)};
  while (!pending.empty()) {
    const fs::path dir = pending.back();
    pending.pop_back();
    // Recorded when visited, so the list follows the walk's lexical order.
    const std::string dir_name = dir.filename().string();
    if (dir != fs::path(folder) && (dir_name == "experiments" || dir_name == "generations") &&
        out.ArtifactPaths.size() < kMaxArtifactPaths) {
      out.ArtifactPaths.push_back(dir.lexically_relative(folder).string());
    }
    std::vector<fs::path> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    ec.clear();
    std::sort(children.begin(), children.end());
    std::vector<fs::path> subdirs;
    for (const fs::path& child : children) {
      struct stat cs {};
      if (::lstat(child.c_str(), &cs) != 0) continue;
      if (!S_ISDIR(cs.st_mode)) {
        ++out.FileCount;
        out.TotalBytes += static_cast<int64_t>(cs.st_size);
        continue;
      }
      subdirs.push_back(child);
    }
    // Pushed in reverse so the first name is walked first.
    pending.insert(pending.end(), subdirs.rbegin(), subdirs.rend());
  }

  const fs::path state = fs::path(folder) / kMirrorStateFolder;
  BisyncCacheInfo cache{.Path = state.string(), .Exists = false, .Files = {}};
  struct stat ss {};
  if (::lstat(state.c_str(), &ss) == 0) {
    cache.Exists = true;
    if (S_ISDIR(ss.st_mode)) cache.Files = Listing(state);
  }
  out.BisyncCache = std::move(cache);
}

}  // namespace ot::server
