/*
 * Reads a lab folder's manifest and accepts it only if its id is present and equals the folder's
 * name. The steps run in that order, each with its own error, and the first failure ends the load.
 */
#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/decode.h"
#include "manage/laboratory/labmanifest/labmanifest.h"
#include "manage/laboratory/labmanifest/record.h"

namespace ot::labmanifest {

// "/data/labs/acme//" gives "acme". The loop stops at one character, so "/" alone gives an empty
// name.
std::string_view FolderName(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  size_t slash = folder.find_last_of('/');
  return slash == std::string_view::npos ? folder : folder.substr(slash + 1);
}

Result<LabManifest> Load(std::string_view folder) {
  auto text = files::ReadFileInFolder(folder, kFileName, kMaxManifestBytes);
  if (!text) return Fail(printfmt::Errorf("reading lab manifest: %w", text.error()));
  LabManifest manifest;
  yaml::Document doc;
  if (Status decoded = yaml::DecodeText(*text, doc, manifest); !decoded.ok()) {
    return Fail(printfmt::Errorf("parsing lab manifest: %w", decoded.error()));
  }
  if (manifest.ID.empty()) return Fail(Error::New("lab manifest missing id"));
  std::string_view name = FolderName(folder);
  // Compared byte for byte, so a difference in case alone is a mismatch.
  if (manifest.ID != name) {
    return Fail(printfmt::Errorf("lab manifest id %q does not match its directory name %q", manifest.ID, name));
  }
  return manifest;
}

}  // namespace ot::labmanifest
