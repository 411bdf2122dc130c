/*
 * Turns failing POSIX calls into errors that carry the operation, the path and the system's
 * message, and builds folder creation and tree walking on top. WalkAt calls the visitor on a path
 * before it reads that folder, then recurses into the sorted names, and the first failure ends the
 * walk. MkdirAll recurses the other way, up through Dir until it meets an existing folder.
 */
#include "core/filesystem/fsutil/posix.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ot::fsutil::internal {

Error PathError(std::string_view op, std::string_view path, int code) {
  std::string text = std::strerror(code);
  // A message that begins with two capitals, as an acronym does, keeps its case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return Error::New(std::string(op) + " " + std::string(path) + ": " + text);
}

std::string Dir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty() || b == ".") return a;
  return a.back() == '/' ? a + b : a + "/" + b;
}

Status MkdirAll(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a folder counts as the folder.
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") OT_RETURN_IF_ERROR(MkdirAll(parent));
  if (::mkdir(path.c_str(), 0755) != 0) {
    int code = errno;
    // The folder may have appeared since the first check. A trailing slash also leads here: for
    // "a/b/" the parent is "a/b", which the recursion has just made.
    if (code == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return Fail(PathError("mkdir", path, code));
  }
  return {};
}

std::string ModeTypeText(mode_t mode) {
  std::string out;
  if (S_ISDIR(mode)) out += 'd';
  if (S_ISLNK(mode)) out += 'L';
  if (S_ISBLK(mode)) out += 'D';
  if (S_ISCHR(mode)) out += "Dc";
  if (S_ISFIFO(mode)) out += 'p';
  if (S_ISSOCK(mode)) out += 'S';
  if (out.empty() && !S_ISREG(mode)) out += '?';
  return out + std::string(10 - out.size(), '-');
}

namespace {

Status WalkAt(const std::string& path, const std::string& rel, const Visit& visit) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Fail(PathError("lstat", path, errno));
  OT_ASSIGN_OR_RETURN(bool descend, visit(path, rel, info));
  if (!descend || !S_ISDIR(info.st_mode)) return {};
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail(PathError("open", path, errno));
  // Names are gathered and the folder closed before descending, so a deep tree does not hold one
  // open handle per level.
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared first and saved before closedir can change it.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int code = errno;
  ::closedir(dir);
  if (code != 0) return Fail(PathError("readdirent", path, code));
  std::sort(names.begin(), names.end());  // byte order
  for (const std::string& name : names) {
    OT_RETURN_IF_ERROR(WalkAt(Join(path, name), rel == "." ? name : rel + "/" + name, visit));
  }
  return {};
}

}  // namespace

Status Walk(const std::string& root, const Visit& visit) { return WalkAt(root, ".", visit); }

}  // namespace ot::fsutil::internal
