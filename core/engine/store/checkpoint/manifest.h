// The manifest of a checkpoint directory: which scenario it was written from (fingerprints),
// the store's layout and, per machine, its row counts, its last entity id and (segmented
// layout) its segments. The manifest is the first file a reader looks at.
//
//   OT_RETURN_IF_ERROR(WriteManifest(dir, manifest));         // manifest.json, after the machine files
//   OT_ASSIGN_OR_RETURN(CheckpointManifest m, ReadManifest(FolderTree(dir)));
//   OT_RETURN_IF_ERROR(m.VerifyFingerprint(cfg.ConfigFingerprint));
//
// Errors are returned, never logged. Runs on the caller's task.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/store/checkpoint/errors.h"
#include "core/engine/store/checkpoint/file_tree.h"

namespace ot::checkpoint {

// The one format version this build writes and reads (compared for equality).
inline constexpr int64_t kFormatVersion = 5;
inline constexpr std::string_view kManifestFile = "manifest.json";
// A manifest holds counts, not data: anything larger is not one.
inline constexpr uint64_t kMaxManifestBytes = uint64_t{64} << 20;

struct SegmentMeta {
  int64_t PassiveCount = 0;
  bool Frozen = false;
  bool Dropped = false;  // the segment's rows are not in the machine file
  bool operator==(const SegmentMeta&) const = default;
};

struct MachineManifest {
  std::string Name{};
  int64_t ActiveCount = 0;
  int64_t TotalCount = 0;
  int64_t NextID = 0;                   // the last entity sequence number handed out
  int64_t SegShift = 0;                 // segmented layout only
  std::vector<SegmentMeta> Segments{};  // segmented layout only
  bool operator==(const MachineManifest&) const = default;
};

struct CheckpointManifest {
  int64_t FormatVersion = kFormatVersion;
  std::string ConfigFingerprint{};
  std::map<std::string, std::string> CatalogFingerprints{};
  std::map<std::string, std::string> ParameterOverrides{};  // for reference only
  std::string Layout{};                                     // "flat" or "segmented"
  std::vector<MachineManifest> Machines{};                  // in the config's machine order
  // File name → lower-case hex SHA-256 of every other file of the directory ("file_sha256").
  // Readers of this format version before the member ignore it; a manifest without it (written
  // before it existed) has its files read unchecked.
  std::map<std::string, std::string> FileSHA256{};

  // The structural rules, the first failure returned.
  Status Validate() const;
  // FingerprintMismatchError unless both fingerprints are non-empty and equal.
  Status VerifyFingerprint(std::string_view expected) const;
  // One error listing every catalog whose fingerprint differs between manifest and scenario.
  Status VerifyCatalogFingerprints(const std::map<std::string, std::string>& expected) const;

  bool operator==(const CheckpointManifest&) const = default;
};

// The manifest's JSON text: members in their fixed order, two-space indent, no final line break,
// empty optional members left out.
std::string EncodeManifest(const CheckpointManifest& manifest);

// Validates, creates the directory (0755) and writes manifest.json (0644) in place.
Status WriteManifest(const std::string& dir, const CheckpointManifest& manifest);

// Reads, decodes and validates manifest.json at the tree's root.
Result<CheckpointManifest> ReadManifest(const FileTree& tree);

// "Delivery Truck" -> "delivery_truck.arrow" and "delivery_truck.strings.arrow".
std::string MachineFileName(std::string_view machine);
std::string StringsFileName(std::string_view machine);

}  // namespace ot::checkpoint
