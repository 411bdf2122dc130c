/*
 * Reads checkpoint files by name from a folder or a zip archive, handing the name and size limit
 * to the matching helper and returning its result unchanged.
 */
#include "core/engine/store/checkpoint/file_tree.h"

#include "base/files/read_file.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::checkpoint {

Result<std::string> FolderTree::Read(std::string_view name, uint64_t limit) const {
  return files::ReadFileInFolder(folder_, name, limit);
}

Result<std::string> ZipTree::Read(std::string_view name, uint64_t limit) const {
  return fsutil::ReadZipEntry(archive_, name, limit);
}

}  // namespace ot::checkpoint
