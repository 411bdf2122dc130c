// The folder operations of provisioning and recovery, and the check that a workbench folder is
// a real folder below the labs root.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/workbench/workbench.h"

namespace ot::workbench {

Result<bool> MakeDir(const std::string& path) {
  std::error_code ec;
  bool made = std::filesystem::create_directories(path, ec);
  if (ec) return Fail(printfmt::Errorf("creating workbench folder %s: %s", path, ec.message()));
  return made;
}

Status RemoveEmptyDir(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return {};
  switch (errno) {
    case ENOENT:     // nothing there
    case ENOTEMPTY:  // content someone else put there
    case EEXIST:
    case ENOTDIR:  // a file or a link stands there: not ours
      return {};
    default:
      return Fail(printfmt::Errorf("removing workbench folder %s: %s", path, std::strerror(errno)));
  }
}

Status RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes links themselves, never what they name
  if (ec) return Fail(printfmt::Errorf("removing workbench folder %s: %s", path, ec.message()));
  return {};
}

Result<FolderKind> InspectBelow(const std::string& root, const std::string& path) {
  const std::filesystem::path base = std::filesystem::path(root).lexically_normal();
  const std::filesystem::path rel = std::filesystem::path(path).lexically_normal().lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") {
    return Fail(printfmt::Errorf("folder %s is not below the labs root %s", path, root));
  }
  std::filesystem::path at = base;
  for (const auto& segment : rel) {
    if (segment == ".") continue;
    at /= segment;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return FolderKind::Absent;
      return Fail(printfmt::Errorf("inspecting %s: %s", at.string(), std::strerror(errno)));
    }
    if (S_ISLNK(st.st_mode)) return FolderKind::Link;
    if (!S_ISDIR(st.st_mode)) return FolderKind::NotFolder;
  }
  return FolderKind::Folder;
}

}  // namespace ot::workbench
