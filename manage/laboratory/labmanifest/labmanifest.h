// lab.yaml, the small file in every lab folder that says which lab the folder is: its slug
// (`id`, equal to the folder's name), display name and preset catalogs. The file travels with
// the folder through git and buckets, so it is outside input; people also edit it by hand.
//
//   OT_ASSIGN_OR_RETURN(labmanifest::LabManifest manifest, labmanifest::Load("/data/labs/acme"));
//   manifest.Name = "Acme Research";
//   OT_RETURN_IF_ERROR(labmanifest::Save("/data/labs/acme", manifest));
//
// Load reads the file through base/files (a regular file inside the folder, at most
// kMaxManifestBytes) and ignores keys it does not know. Save changes only the values of `id`,
// `name` and `presets`: every other byte of the file (comments, other keys, their order and
// layout, a comment after a replaced value on its line) stays as it was, and missing keys are
// appended in the order id, name, presets. A top-level mapping in flow style is rewritten whole.
// The result is read back and checked before it replaces the file atomically (same mode; 0644
// for a new file); a lab.yaml that is a link or not a regular file is refused, never written
// through. Thread-safe for different folders; two saves of one folder race like any two writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::labmanifest {

inline constexpr std::string_view kFileName = "lab.yaml";
// A lab manifest is a few lines; anything larger is not one.
inline constexpr uint64_t kMaxManifestBytes = uint64_t{1} << 20;

struct PresetCatalog {
  std::string Name;
  std::string ID;
  bool operator==(const PresetCatalog&) const = default;
};

struct LabManifest {
  std::string ID;  // the lab's slug; equals the folder's name
  std::string Name;
  std::vector<PresetCatalog> Presets;
  bool operator==(const LabManifest&) const = default;
};

// Errors: "reading lab manifest: %w", "parsing lab manifest: %w", "lab manifest missing id",
// "lab manifest id %q does not match its directory name %q".
Result<LabManifest> Load(std::string_view folder);
// Errors: "saving lab manifest: missing id" (nothing written), "writing lab manifest: %w".
Status Save(std::string_view folder, const LabManifest& manifest);

}  // namespace ot::labmanifest
