#include "manage/scenariofile/scenariofile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/names.h"
#include "core/scenariofile/scenariofile.h"

namespace ot::labscenariofile {
namespace {

// The marker holds one file name; anything longer is no marker of ours.
constexpr uint64_t kMaxMarkerBytes = 4096;

std::string Join(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::string(name)).string();
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

Error PathError(std::string_view op, const std::string& path, int err) {
  return Error::New(printfmt::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

}  // namespace

bool IsYAMLName(std::string_view name) { return scenariofile::IsYAMLName(name); }

bool IsNotExist(const Error& err) { return Is(err, scenariofile::ErrNotExist) || Is(err, files::ErrMissing); }

Result<std::string> FindConfig(const std::string& dir) { return scenariofile::FindConfig(dir); }

Result<bool> DeclaresScenario(const std::string& path) { return scenariofile::DeclaresScenario(path); }

Result<std::string> RecordedConfig(const std::string& dir) {
  // Read inside the folder without following links: a marker planted as a link is refused.
  auto bytes = files::ReadFileInFolder(dir, kMarkerFile, kMaxMarkerBytes);
  if (!bytes) return Fail(printfmt::Errorf("open %s: %w", Join(dir, kMarkerFile), bytes.error()));
  OT_RETURN_IF_ERROR(filelayout::ArtifactStem(*bytes, ""));
  return Join(dir, *bytes);
}

Result<std::string> ConfigTarget(const std::string& dir, std::string_view name) {
  auto found = FindConfig(dir);
  if (found) return *found;
  if (!IsNotExist(found.error())) return Fail(found.error());
  auto recorded = RecordedConfig(dir);
  if (recorded) return *recorded;
  if (!IsNotExist(recorded.error())) return Fail(recorded.error());
  OT_RETURN_IF_ERROR(filelayout::ArtifactStem("", name));
  return Join(dir, std::string(name) + ".yaml");
}

Status PruneOtherConfigs(const std::string& dir, const std::string& keep) {
  struct stat kept {};
  if (::stat(keep.c_str(), &kept) != 0) return PathError("stat", keep, errno);
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Error::New(printfmt::Sprintf("open %s: %s", dir, ec.message()));
  std::sort(names.begin(), names.end());
  const std::string keep_name = BaseName(keep);
  for (const std::string& name : names) {
    if (!IsYAMLName(name)) continue;
    const std::string path = Join(dir, name);
    struct stat entry {};
    // lstat: a link is never a config, whatever it points at, so it is neither renamed over the
    // kept file nor followed to a file outside the folder.
    if (::lstat(path.c_str(), &entry) != 0) {
      if (errno == ENOENT) continue;
      return PathError("lstat", path, errno);
    }
    if (!S_ISREG(entry.st_mode)) continue;
    if (entry.st_dev == kept.st_dev && entry.st_ino == kept.st_ino) {
      if (name == keep_name) continue;
      // The kept file listed under another spelling (a volume that ignores case): give it
      // exactly the kept name.
      if (std::rename(path.c_str(), keep.c_str()) != 0) {
        return printfmt::Errorf("renaming scenario config %q to %q: %w", name, keep_name,
                             PathError("rename", path, errno));
      }
      continue;
    }
    OT_ASSIGN_OR_RETURN(bool declares, DeclaresScenario(path));
    if (!declares) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return printfmt::Errorf("removing superseded scenario config %q: %w", name, PathError("remove", path, errno));
    }
  }
  return {};
}

}  // namespace ot::labscenariofile
