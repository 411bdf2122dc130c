#include "core/engine/seedfile/load_file.h"

#include <cstdint>
#include <system_error>

namespace ot::seedfile {

std::optional<std::filesystem::path> ResolveLoadFile(std::string_view load_file, std::string_view folder) {
  if (load_file.empty() || folder.empty() || load_file.find('\0') != std::string_view::npos) return std::nullopt;
  while (!load_file.empty() && load_file.front() == '/') load_file.remove_prefix(1);
  // Judged on the name alone: a scenario may name files beside it or below it, never above.
  const std::filesystem::path name = std::filesystem::path(load_file).lexically_normal();
  if (name.empty() || *name.begin() == "..") return std::nullopt;
  const std::filesystem::path path = (std::filesystem::path(folder) / name).lexically_normal();
  // Only a regular file: a folder, a pipe or a device is no seed file and is never opened.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return std::nullopt;
  return path;
}

}  // namespace ot::seedfile
