#include "core/engine/seedfile/load_file.h"

#include <filesystem>

#include "base/files/read_file.h"

namespace ot::seedfile {

namespace {

constexpr std::string_view kNoReadableFile = "no readable seed file";

}  // namespace

Result<LoadedFile> ReadLoadFile(std::string_view load_file, std::string_view folder) {
  if (folder.empty()) return Fail(std::string(kNoReadableFile));
  while (!load_file.empty() && load_file.front() == '/') load_file.remove_prefix(1);
  Result<std::string> read = files::ReadFileInFolder(folder, load_file);
  if (!read) {
    // An absent file or a folder is no seed file to read; a refusal keeps the reader's reason.
    if (Is(read.error(), files::ErrMissing) || Is(read.error(), files::ErrFolder)) {
      return Fail(std::string(kNoReadableFile));
    }
    return Fail(read.error());
  }
  std::string bytes = std::move(*read);
  if (bytes.empty()) return Fail(std::string(kNoReadableFile));
  const std::filesystem::path name = std::filesystem::path(load_file).lexically_normal();
  return LoadedFile{.Path = (std::filesystem::path(folder) / name).lexically_normal().string(),
                    .Bytes = std::move(bytes)};
}

}  // namespace ot::seedfile
