/*
 * Hashes a folder tree in one recursive pass. TreeFingerprint resolves the root and starts a Walk
 * there; Folder lists and sorts one folder, descends into its subfolders and hands regular files
 * to File, which feeds the running digest. The entry count and the digest span the whole walk, so
 * a Walk serves one tree, and its Digest stands for that tree only once the outermost Folder call
 * has succeeded.
 */
#include "runtime/desktop/tree_fingerprint.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/files/read_file.h"
#include "base/fingerprint/fingerprint.h"
#include "base/printfmt/printfmt.h"
#include "runtime/desktop/system_error.h"

namespace ot::desktop {
namespace {

namespace fs = std::filesystem;

class Walk {
 public:
  explicit Walk(fs::path root) : root_(std::move(root)) {}

  // Adds the files below the folder `relative` ("" for the root), `depth` folders down.
  Status Folder(const std::string& relative, size_t depth) {
    // The root is depth 0, so a folder 64 levels down is still read and one at level 65 fails.
    if (depth > kMaxTreeDepth) {
      return Fail(
          printfmt::Sprintf("%s: folders nested deeper than %d", Full(relative), static_cast<int64_t>(kMaxTreeDepth)));
    }
    std::vector<std::string> names;
    std::error_code ec;
    // A failed open or increment sets ec and ends the loop, so the one check after it covers both.
    for (fs::directory_iterator it(root_ / relative, ec), end; !ec && it != end; it.increment(ec)) {
      // Counts folders as well as files, across the whole tree, and before the name is stored,
      // which also bounds the memory one huge folder can take.
      if (++entries_ > kMaxTreeEntries) {
        return Fail(printfmt::Sprintf("%s: more than %d entries", root_.string(), static_cast<int64_t>(kMaxTreeEntries)));
      }
      names.push_back(it->path().filename().string());
    }
    if (ec) return Fail(printfmt::Sprintf("open %s: %s", Full(relative), SystemText(ec.value())));
    std::sort(names.begin(), names.end());  // byte order of the names
    for (const std::string& name : names) {
      const std::string path = relative.empty() ? name : relative + "/" + name;
      // Looks at the entry itself; following links would report the target's type and the symlink
      // case would never match.
      const fs::file_status status = fs::symlink_status(root_ / path, ec);
      if (ec) return Fail(printfmt::Sprintf("lstat %s: %s", Full(path), SystemText(ec.value())));
      switch (status.type()) {
        case fs::file_type::directory:
          OT_RETURN_IF_ERROR(Folder(path, depth + 1));
          break;
        case fs::file_type::regular:
          OT_RETURN_IF_ERROR(File(path));
          break;
        case fs::file_type::symlink:
          return Fail(printfmt::Sprintf("%s is a symbolic link", Full(path)));
        default:
          return Fail(printfmt::Sprintf("%s is not a regular file", Full(path)));
      }
    }
    return {};
  }

  std::string Digest() const { return digest_.Sha256Hex(); }

 private:
  std::string Full(const std::string& relative) const {
    return relative.empty() ? root_.string() : (root_ / relative).string();
  }

  Status File(const std::string& relative) {
    Result<std::string> bytes = files::ReadFileInFolder(root_.string(), relative);
    if (!bytes.ok()) return Fail(printfmt::Sprintf("reading %s: %s", Full(relative), bytes.error().message()));
    digest_.Add(relative);
    // The explicit length keeps the zero byte; a view built from the bare literal would be empty.
    digest_.Add(std::string_view("\0", 1));
    digest_.Add(std::to_string(bytes->size()));
    digest_.Add(std::string_view("\0", 1));
    digest_.Add(*bytes);
    return {};
  }

  fs::path root_;
  size_t entries_ = 0;
  fingerprint::Fingerprinter digest_;
};

}  // namespace

Result<std::string> TreeFingerprint(const std::string& folder) {
  std::error_code ec;
  // Links in the folder's own path are resolved here, so the refusal of links applies only below
  // the root.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return Fail(printfmt::Sprintf("lstat %s: %s", folder, SystemText(ec.value())));
  if (!fs::is_directory(root, ec)) return Fail(printfmt::Sprintf("%s is not a folder", folder));
  Walk walk(root);
  OT_RETURN_IF_ERROR(walk.Folder("", 0));
  return walk.Digest();
}

}  // namespace ot::desktop
