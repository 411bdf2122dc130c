#include "core/filesystem/filelayout/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"

namespace ot::filelayout {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};

Error ListingError(std::string_view folder, int error) {
  return printfmt::Errorf("listing folder %q: %s", folder, std::system_category().message(error));
}

bool RuntimeFolder(std::string_view name) { return name == "experiments" || name == "generations"; }

// Lists the folder open as `fd`, which this call owns and closes. Sub-folders are opened
// relative to it without following links, so the listing never leaves the tree it started in,
// even when an entry is swapped for a link while it runs. `shown` names the folder in errors.
Result<std::vector<FileNode>> ListOpenFolder(int fd, const std::string& shown, const std::string& prefix,
                                             bool include_runtime) {
  std::unique_ptr<DIR, CloseDir> dir(fdopendir(fd));
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return Fail(ListingError(shown, error));
  }
  std::vector<FileNode> nodes;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return Fail(ListingError(shown, errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    const bool have_info = fstatat(dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    const bool is_dir = have_info ? S_ISDIR(info.st_mode) : entry->d_type == DT_DIR;
    if (is_dir && !include_runtime && RuntimeFolder(name)) continue;

    FileNode node;
    node.Name = name;
    node.Path = prefix.empty() ? name : prefix + "/" + name;
    node.IsDir = is_dir;
    if (is_dir) {
      const std::string child_shown = shown + "/" + name;
      const int child = openat(dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        OT_ASSIGN_OR_RETURN(node.Children, ListOpenFolder(child, child_shown, node.Path, include_runtime));
      } else if (errno != ENOENT) {  // a folder removed meanwhile lists as empty
        return Fail(ListingError(child_shown, errno));
      }
    } else if (have_info) {
      node.Size = static_cast<int64_t>(info.st_size);
    }
    nodes.push_back(std::move(node));
  }
  std::ranges::sort(nodes, [](const FileNode& a, const FileNode& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    return a.Name < b.Name;
  });
  return nodes;
}

nlohmann::ordered_json NodesJSON(std::span<const FileNode> nodes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FileNode& node : nodes) {
    nlohmann::ordered_json item;
    item["name"] = node.Name;
    item["path"] = node.Path;
    item["is_dir"] = node.IsDir;
    if (node.Size != 0) item["size"] = node.Size;
    if (!node.Children.empty()) item["children"] = NodesJSON(node.Children);
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

Result<std::vector<FileNode>> readTree(std::string_view folder, std::string_view prefix, bool include_runtime) {
  const std::string path(folder);
  // No folder has an empty name; and the system call would read the path only up to a NUL
  // byte, which would name another folder than the one asked for.
  if (path.empty()) return std::vector<FileNode>{};
  if (path.find('\0') != std::string::npos) return Fail(printfmt::Errorf("listing folder %q: not a folder name", folder));
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::vector<FileNode>{};
    return Fail(ListingError(folder, errno));
  }
  return ListOpenFolder(fd, path, std::string(prefix), include_runtime);
}

std::string TreeJSON(std::span<const FileNode> nodes) {
  return NodesJSON(nodes).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ot::filelayout
