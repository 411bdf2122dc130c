/*
 * Decides from the text alone whether a name stays inside its folder.
 */
#include "base/files/local_path.h"

#include <filesystem>

namespace ot::files {

bool IsLocalReference(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path(name);
  if (path.has_root_path()) return false;
  const std::filesystem::path normal = path.lexically_normal();
  // Normalising leaves surplus ".." steps in front: "a/../../b" becomes "../b".
  return normal.empty() || *normal.begin() != "..";
}

}  // namespace ot::files
