#include "core/engine/seedfile/load_file.h"

#include <filesystem>

#include "base/files/read_file.h"

namespace ot::seedfile {

Result<LoadedFile> ReadLoadFile(std::string_view load_file, std::string_view folder) {
  if (folder.empty()) return Fail("the scenario has no folder to read it from");
  while (!load_file.empty() && load_file.front() == '/') load_file.remove_prefix(1);
  OT_ASSIGN_OR_RETURN(std::string bytes, files::ReadFileInFolder(folder, load_file));
  if (bytes.empty()) return Fail("the file is empty");
  const std::filesystem::path name = std::filesystem::path(load_file).lexically_normal();
  return LoadedFile{.Path = (std::filesystem::path(folder) / name).lexically_normal().string(),
                    .Bytes = std::move(bytes)};
}

}  // namespace ot::seedfile
