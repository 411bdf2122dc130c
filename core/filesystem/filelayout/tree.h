// A folder listed as a tree, for the lab's file views.
//
//   Result<std::vector<FileNode>> tree = readTree("/lab/traffic", "", false);
//   std::string json = TreeJSON(*tree);
//   // [{"name":"assets","path":"assets","is_dir":true,"children":[...]},
//   //  {"name":"model.yaml","path":"model.yaml","is_dir":false,"size":812}]
//
// Links are listed, never followed: a link inside the folder is an entry that is not a folder
// (its size is the link's own), so no listing reaches outside the folder it was asked for.
// Reads the file system; safe to call from several threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::filelayout {

struct FileNode {
  std::string Name;
  std::string Path;  // relative to the listed root, "/"-separated
  bool IsDir = false;
  int64_t Size = 0;  // bytes; files only
  std::vector<FileNode> Children;
};

// The entries of `folder`, folders first, each group by name in byte order. `Path` is the name
// when `prefix` is empty and prefix + "/" + name otherwise; sub-folders are listed whole.
// Unless `include_runtime`, sub-folders named "experiments" and "generations" are left out.
// A missing folder is an empty list. Any other listing error, at any depth, fails the whole
// call; a size that cannot be read stays 0.
Result<std::vector<FileNode>> readTree(std::string_view folder, std::string_view prefix, bool include_runtime);

// The nodes as a JSON array of objects with the members "name", "path", "is_dir", "size" (left
// out when 0) and "children" (left out when empty), in that order. Bytes of names that are not
// UTF-8 become U+FFFD.
std::string TreeJSON(std::span<const FileNode> nodes);

}  // namespace ot::filelayout
