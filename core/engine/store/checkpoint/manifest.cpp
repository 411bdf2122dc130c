/*
 * Turns a checkpoint manifest into JSON text and back, and checks it on both sides of the disk.
 * Writing validates first, then creates the directory, encodes and writes. Reading loads the text
 * through a FileTree, decodes it member by member and runs the same validation, so both directions
 * keep one set of rules. Decoding rejects wrong JSON types, while ranges and rules between members
 * are left to validation. Comparing fingerprints is not part of reading: the caller has to do it
 * with the scenario's values.
 */
#include "core/engine/store/checkpoint/manifest.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/fingerprints.h"
#include "core/engine/store/checkpoint/json_members.h"
#include "core/filesystem/filelayout/names.h"

namespace ot::checkpoint {
namespace {

constexpr std::string_view kFlat = "flat";
constexpr std::string_view kSegmented = "segmented";

Json encodeMap(const std::map<std::string, std::string>& m) {
  Json out = Json::object();
  for (const auto& [k, v] : m) out[k] = v;  // std::map: keys in ascending order
  return out;
}

// Json keeps insertion order, so the order of these assignments is the order of the members in the
// file.
Json encodeMachine(const MachineManifest& m) {
  Json out = Json::object();
  out["name"] = m.Name;
  out["active_count"] = m.ActiveCount;
  out["total_count"] = m.TotalCount;
  out["next_id"] = m.NextID;
  // A flat machine has shift 0 and no segments, so neither member is written and decoding gives
  // the same zero values back. A segmented machine without rows keeps its shift and leaves out
  // only the list.
  if (m.SegShift != 0) out["seg_shift"] = m.SegShift;
  if (!m.Segments.empty()) {
    Json segments = Json::array();
    for (const SegmentMeta& s : m.Segments) {
      Json seg = Json::object();
      seg["passive_count"] = s.PassiveCount;
      seg["frozen"] = s.Frozen;
      seg["dropped"] = s.Dropped;
      segments.push_back(std::move(seg));
    }
    out["segments"] = std::move(segments);
  }
  return out;
}

Status decodeSegment(const Json& j, SegmentMeta& s) {
  OT_RETURN_IF_ERROR(DecodeInt(j, "passive_count", s.PassiveCount));
  OT_RETURN_IF_ERROR(DecodeBool(j, "frozen", s.Frozen));
  return DecodeBool(j, "dropped", s.Dropped);
}

// Checks types, not ranges: a negative count decodes here and is refused later by validateMachine.
Status decodeMachine(const Json& j, MachineManifest& m) {
  OT_RETURN_IF_ERROR(DecodeString(j, "name", m.Name));
  OT_RETURN_IF_ERROR(DecodeInt(j, "active_count", m.ActiveCount));
  OT_RETURN_IF_ERROR(DecodeInt(j, "total_count", m.TotalCount));
  OT_RETURN_IF_ERROR(DecodeInt(j, "next_id", m.NextID));
  OT_RETURN_IF_ERROR(DecodeInt(j, "seg_shift", m.SegShift));
  return DecodeObjectList(j, "segments", m.Segments, decodeSegment);
}

Result<CheckpointManifest> decodeManifest(std::string_view text) {
  OT_ASSIGN_OR_RETURN(Json j, ParseObject(text));
  CheckpointManifest m;
  // The struct's own default is the current version. Left in place, it could let a text without
  // format_version pass the version check.
  m.FormatVersion = 0;  // absent members take their zero values
  OT_RETURN_IF_ERROR(DecodeInt(j, "format_version", m.FormatVersion));
  OT_RETURN_IF_ERROR(DecodeString(j, "config_fingerprint", m.ConfigFingerprint));
  OT_RETURN_IF_ERROR(DecodeStringMap(j, "catalog_fingerprints", m.CatalogFingerprints));
  OT_RETURN_IF_ERROR(DecodeStringMap(j, "parameter_overrides", m.ParameterOverrides));
  OT_RETURN_IF_ERROR(DecodeString(j, "layout", m.Layout));
  OT_RETURN_IF_ERROR(DecodeObjectList(j, "machines", m.Machines, decodeMachine));
  OT_RETURN_IF_ERROR(DecodeStringMap(j, "file_sha256", m.FileSHA256));
  return m;
}

Status validateMachine(const MachineManifest& m, bool segmented) {
  // Passing this also proves TotalCount is not negative, which the unsigned arithmetic below
  // relies on.
  if (m.ActiveCount < 0 || m.ActiveCount > m.TotalCount) {
    return Fail(printfmt::Sprintf("checkpoint: machine %q ActiveCount %d out of range [0,%d]", m.Name, m.ActiveCount,
                               m.TotalCount));
  }
  if (!segmented) {
    if (m.SegShift != 0 || !m.Segments.empty()) {
      return Fail(
          printfmt::Sprintf("checkpoint: machine %q carries segmented fields (seg_shift=%d, %d segments) under "
                         "the flat layout",
                         m.Name, m.SegShift, static_cast<int64_t>(m.Segments.size())));
    }
    return {};
  }
  // Has to come before the shifts below, which are undefined for a negative amount or one as wide
  // as the type.
  if (m.SegShift < 1 || m.SegShift > 31) {
    return Fail(printfmt::Sprintf("checkpoint: machine %q seg_shift %d out of range [1,31] for the segmented layout",
                               m.Name, m.SegShift));
  }
  // Rows per segment; the count wanted is TotalCount divided by it, rounded up. At shift 16, 65536
  // rows give (65536 + 65535) >> 16 = 1 segment, 65537 rows give 2 and 0 rows give 0. The largest
  // result, at shift 1, is 2^62 and fits the signed type.
  const int64_t size = int64_t{1} << m.SegShift;
  // TotalCount is at most the largest int64 and size at most 2^31: the sum is computed without
  // overflow in unsigned arithmetic.
  const int64_t want =
      static_cast<int64_t>((static_cast<uint64_t>(m.TotalCount) + static_cast<uint64_t>(size) - 1) >> m.SegShift);
  if (static_cast<int64_t>(m.Segments.size()) != want) {
    return Fail(printfmt::Sprintf("checkpoint: machine %q lists %d segments, want %d for TotalCount %d at seg_shift %d",
                               m.Name, static_cast<int64_t>(m.Segments.size()), want, m.TotalCount, m.SegShift));
  }
  for (size_t i = 0; i < m.Segments.size(); ++i) {
    const SegmentMeta& s = m.Segments[i];
    // The bound is the segment's capacity, also for a last segment that is only partly filled.
    if (s.PassiveCount < 0 || s.PassiveCount > size) {
      return Fail(printfmt::Sprintf("checkpoint: machine %q segment %d PassiveCount %d out of range [0,%d]", m.Name,
                                 static_cast<int64_t>(i), s.PassiveCount, size));
    }
    if (s.Dropped && !s.Frozen) {
      return Fail(
          printfmt::Sprintf("checkpoint: machine %q segment %d is dropped but not frozen (only a flushed segment "
                         "can have been dropped)",
                         m.Name, static_cast<int64_t>(i)));
    }
  }
  return {};
}

}  // namespace

// The version is compared first, so a manifest of another format is reported as such and not by
// whichever later rule it happens to break.
Status CheckpointManifest::Validate() const {
  if (FormatVersion != kFormatVersion) return Fail(FormatVersionMismatch(kFormatVersion, FormatVersion));
  if (Layout != kFlat && Layout != kSegmented) {
    return Fail(printfmt::Sprintf("checkpoint: unknown layout %q (want %q or %q)", Layout, kFlat, kSegmented));
  }
  // Layout is one of the two known names by now, so anything but segmented means flat.
  for (const MachineManifest& m : Machines) OT_RETURN_IF_ERROR(validateMachine(m, Layout == kSegmented));
  for (const auto& [name, digest] : FileSHA256) {
    // Checks the form alone: exactly 64 characters, lower case only. No file is opened or hashed
    // here.
    const bool hex = digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex) return Fail(printfmt::Sprintf("checkpoint: file_sha256 of %q is %q, not a SHA-256 in hex", name, digest));
  }
  return {};
}

Status CheckpointManifest::VerifyFingerprint(std::string_view expected) const {
  // Since both must be equal, testing one for emptiness covers the other: two empty fingerprints
  // do not match.
  if (!expected.empty() && expected == ConfigFingerprint) return {};
  // The typed error carries both values, so a caller can get them back with
  // As<FingerprintMismatchError>.
  return Fail(Error::Typed(FingerprintMismatchError{.Want = std::string(expected), .Got = ConfigFingerprint},
                           "*checkpoint.FingerprintMismatchError"));
}

Status CheckpointManifest::VerifyCatalogFingerprints(const std::map<std::string, std::string>& expected) const {
  std::vector<std::string> diffs =
      model::CompareCatalogFingerprints(CatalogFingerprints, expected, "checkpoint manifest", "scenario");
  if (diffs.empty()) return {};
  std::string text = "catalog fingerprint mismatch:";
  for (const std::string& d : diffs) text += "\n  " + d;
  return Fail(Error::New(std::move(text)));
}

// Empty maps are left out, but machines is written even as an empty list.
std::string EncodeManifest(const CheckpointManifest& manifest) {
  Json j = Json::object();
  j["format_version"] = manifest.FormatVersion;
  j["config_fingerprint"] = manifest.ConfigFingerprint;
  if (!manifest.CatalogFingerprints.empty()) j["catalog_fingerprints"] = encodeMap(manifest.CatalogFingerprints);
  if (!manifest.ParameterOverrides.empty()) j["parameter_overrides"] = encodeMap(manifest.ParameterOverrides);
  j["layout"] = manifest.Layout;
  Json machines = Json::array();
  for (const MachineManifest& m : manifest.Machines) machines.push_back(encodeMachine(m));
  j["machines"] = std::move(machines);
  if (!manifest.FileSHA256.empty()) j["file_sha256"] = encodeMap(manifest.FileSHA256);
  return Indented(j);
}

Status WriteManifest(const std::string& dir, const CheckpointManifest& manifest) {
  // Runs before anything touches the disk, so a refused manifest leaves neither a directory nor a
  // file behind.
  if (Status valid = manifest.Validate(); !valid.ok()) {
    return Fail(printfmt::Errorf("checkpoint: refusing to write invalid manifest: %w", valid.error()));
  }
  std::error_code ec;
  // Creates missing parents too; a directory that already exists is no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return Fail(printfmt::Errorf("creating checkpoint directory %q: %w", dir, Error::New(ec.message())));
  }
  const std::string path = (std::filesystem::path(dir) / kManifestFile).string();
  const std::string text = EncodeManifest(manifest);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered and can itself fail. Testing the stream only afterwards
  // catches a failed open, write or flush with one check.
  out.close();
  if (!out) return Fail(printfmt::Errorf("writing checkpoint manifest %q: %w", path, Error::New("write failed")));
  ::chmod(path.c_str(), 0644);
  return {};
}

// Each stage adds its own prefix (reading, decoding, invalid), which tells a missing file from bad
// JSON and from a broken rule. Wrapping with %w keeps the typed errors of Validate reachable.
Result<CheckpointManifest> ReadManifest(const FileTree& tree) {
  Result<std::string> text = tree.Read(kManifestFile, kMaxManifestBytes);
  if (!text.ok()) return Fail(printfmt::Errorf("reading checkpoint manifest: %w", text.error()));
  Result<CheckpointManifest> decoded = decodeManifest(*text);
  if (!decoded.ok()) {
    return Fail(printfmt::Errorf("decoding checkpoint manifest %s: %w", kManifestFile, decoded.error()));
  }
  if (Status valid = decoded->Validate(); !valid.ok()) {
    return Fail(printfmt::Errorf("invalid checkpoint manifest %s: %w", kManifestFile, valid.error()));
  }
  return decoded;
}

std::string MachineFileName(std::string_view machine) { return filelayout::SafeTableName(machine) + ".arrow"; }
std::string StringsFileName(std::string_view machine) { return filelayout::SafeTableName(machine) + ".strings.arrow"; }

}  // namespace ot::checkpoint
