#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/paths.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/layout/layout.h"

namespace ot::content {

Result<std::string> CleanPackagePath(std::string_view path) {
  const auto escapes = [&] {
    return Fail(printfmt::Errorf("deploy package: auxiliary path %q escapes the package", path));
  };
  // Refused before cleaning: a NUL would cut the path where the file layer reads it, and
  // control characters make names that no listing shows as written.
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return escapes();
  }
  if (path.starts_with('/')) return escapes();
  std::string cleaned = filelayout::CleanPath(path);
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../") || cleaned.starts_with('/')) return escapes();
  // experiments/ and generations/ belong to the runtime: a package never writes there, so a
  // request cannot plant an experiment folder that a later import would take up.
  return layout::CleanScenarioFilePath(cleaned);
}

}  // namespace ot::content
