// A read-only tree of files that a checkpoint is read from: its folder on disk, or the entries
// of its zip archive. Names are plain file names at the tree's root.
//
//   FolderTree dir(restore_dir);
//   OT_ASSIGN_OR_RETURN(std::string text, dir.Read("manifest.json", kMaxManifestBytes));
//
// Checkpoints are shared and imported, so what they hold is outside input: every read names a
// local file inside the tree and is capped in size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/status.h"

namespace ot::checkpoint {

class FileTree {
 public:
  virtual ~FileTree() = default;
  // The whole content of the file `name` at the tree's root, refused past `limit` bytes.
  virtual Result<std::string> Read(std::string_view name, uint64_t limit) const = 0;
};

// The files of a folder: regular files inside it after links resolve.
class FolderTree final : public FileTree {
 public:
  explicit FolderTree(std::string folder) : folder_(std::move(folder)) {}
  Result<std::string> Read(std::string_view name, uint64_t limit) const override;

 private:
  std::string folder_;
};

// The entries of a zip archive, read without extracting anything.
class ZipTree final : public FileTree {
 public:
  explicit ZipTree(std::string archive) : archive_(std::move(archive)) {}
  Result<std::string> Read(std::string_view name, uint64_t limit) const override;

 private:
  std::string archive_;
};

}  // namespace ot::checkpoint
