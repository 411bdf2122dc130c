/*
 * Answers path queries over one sorted span of files. Read uses binary search, while folder
 * questions go through Files, a linear scan by prefix, so a folder exists only if some file lies
 * under it.
 */
#include "base/embedfs/embedfs.h"

#include <algorithm>

namespace ot::embedfs {
namespace {

// "" for the root, else "dir/": the prefix the folder's files share.
std::string Prefix(std::string_view dir) {
  if (dir.empty()) return {};
  std::string prefix(dir);
  // Without the slash, "b" would also match "b.txt"; "b" and "b/" both become "b/".
  if (!prefix.ends_with('/')) prefix += '/';
  return prefix;
}

}  // namespace

std::optional<std::string_view> Table::Read(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const File& f, std::string_view p) { return f.Path < p; });
  if (it == files_.end() || it->Path != path) return std::nullopt;
  return it->Bytes;
}

bool Table::IsDir(std::string_view path) const {
  if (path.empty()) return true;
  return !Files(path).empty();
}

std::vector<DirEntry> Table::ReadDir(std::string_view dir) const {
  std::vector<DirEntry> entries;
  for (const File& f : Files(dir)) {
    std::string_view rest = f.Path.substr(Prefix(dir).size());
    size_t slash = rest.find('/');
    // Under "b", "b/c/empty" leaves "c/empty" and gives folder "c"; "b/one.txt" has no slash left
    // and gives a file.
    DirEntry entry{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    // A folder is the parent of several files: list it once.
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
  }
  // Path order is not name order: "b.txt" precedes "b/one.txt", yet "b" must precede "b.txt".
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

std::vector<File> Table::Files(std::string_view dir) const {
  const std::string prefix = Prefix(dir);
  std::vector<File> found;
  for (const File& f : files_) {
    if (f.Path.starts_with(prefix)) found.push_back(f);
  }
  return found;
}

}  // namespace ot::embedfs
