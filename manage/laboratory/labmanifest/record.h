// The YAML fields of the manifest, declared once for reading and for checking what was written.
#pragma once

#include "base/yaml/record.h"
#include "manage/laboratory/labmanifest/labmanifest.h"

template <>
struct ot::yaml::Record<ot::labmanifest::PresetCatalog> {
  using M = ot::labmanifest::PresetCatalog;
  static constexpr std::string_view kName = "labmanifest.PresetCatalog";
  static constexpr auto kFields = std::tuple{Field("name", &M::Name), Field("id", &M::ID)};
};

template <>
struct ot::yaml::Record<ot::labmanifest::LabManifest> {
  using M = ot::labmanifest::LabManifest;
  static constexpr std::string_view kName = "labmanifest.LabManifest";
  static constexpr auto kFields =
      std::tuple{Field("id", &M::ID), Field("name", &M::Name), Field("presets", &M::Presets)};
};

namespace ot::labmanifest {
// The last element of a folder path, trailing separators ignored.
std::string_view FolderName(std::string_view folder);
}  // namespace ot::labmanifest
