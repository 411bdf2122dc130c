// The two files a checkpoint archive carries besides the checkpoint directory's own:
// "checkpoint-zip.json", which describes the archive with its own format version, and
// "config.yaml", the scenario file the experiment was seeded from.
//
//   OT_RETURN_IF_ERROR(WriteConfig(staging, frozen_scenario_bytes));
//   OT_RETURN_IF_ERROR(WriteMeta(staging, {.ZipFormatVersion = 1, .ScenarioName = name,
//                                          .ConfigFingerprint = cfg.ConfigFingerprint, .Turn = turn,
//                                          .ConfigFile = "config.yaml"}));
//   OT_ASSIGN_OR_RETURN(Meta meta, ReadMeta(unpacked));   // a gate before restoring
//
// Each operation touches only its one named file; errors are returned, never logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/status.h"

namespace ot::checkpointzip {

inline constexpr int64_t kZipFormatVersion = 1;
inline constexpr std::string_view kMetaFile = "checkpoint-zip.json";
inline constexpr std::string_view kConfigFile = "config.yaml";
// A description of a few short texts; anything larger is not one.
inline constexpr uint64_t kMaxMetaBytes = uint64_t{1} << 20;

struct Meta {
  int64_t ZipFormatVersion = 0;
  std::string ScenarioName{};
  std::string ConfigFingerprint{};
  int64_t Turn = 0;
  std::string ConfigFile{};
  bool operator==(const Meta&) const = default;
};

// Another archive format version; independent of the manifest's unsupported-format error.
struct FormatMismatchError {
  int64_t Want = 0;
  int64_t Got = 0;
  std::string Error() const;
};

// The meta's JSON text: every member, in order, two-space indent, no final line break.
std::string EncodeMeta(const Meta& meta);

// Writes checkpoint-zip.json (0644) with the values given; the version is not set or checked.
Status WriteMeta(const std::string& dir, const Meta& meta);

// Reads checkpoint-zip.json from the folder and refuses another archive format version.
Result<Meta> ReadMeta(const std::string& dir);

// Writes the scenario file's bytes as config.yaml (0644).
Status WriteConfig(const std::string& dir, std::string_view bytes);

}  // namespace ot::checkpointzip
