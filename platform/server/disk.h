// Disk diagnostics of every lab folder: whether it is there, what it holds, its git checkout,
// its mirror state folder and its running mirror, for finding out why a lab's content is
// missing or stale.
//
//   OT_ASSIGN_OR_RETURN(server::DiskDiagnostics d, labs.DiagnoseDisk(ctx, actor));
//
// Problems of one lab (a missing folder, unreadable entries, no mirror) show in its entry and
// never fail the whole answer. The walk does not follow links and skips what it cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/jsonrecord/record.h"

namespace ot::server {

// Runtime folders below a lab folder, listed up to kMaxArtifactPaths.
inline constexpr size_t kMaxArtifactPaths = 20;

struct DiskEntry {
  std::string Name;
  int64_t Size = 0;
  bool IsDir = false;
  std::string ModTime;  // RFC 3339 in UTC; empty when the entry cannot be read
};

struct GitDiagInfo {
  bool Attached = false;
  std::string Commit, CommitTime, RemoteURL;
  bool Dirty = false;
  std::string Error;
};

struct BisyncCacheInfo {
  std::string Path;
  bool Exists = false;
  std::vector<DiskEntry> Files;
};

struct MirrorDiagInfo {
  bool Running = true;
  std::string LastSync, LastError;
};

struct LabDiskInfo {
  std::string ID, Name, Path;
  bool Exists = false;
  int64_t FileCount = 0, TotalBytes = 0;
  bool HasGit = false;
  std::optional<GitDiagInfo> Git;
  std::optional<BisyncCacheInfo> BisyncCache;
  std::optional<MirrorDiagInfo> Mirror;
  std::vector<DiskEntry> TopEntries;
  std::vector<std::string> ArtifactPaths;
};

struct InstanceInfo {
  std::string Hostname;
  int64_t PID = 0;
};

struct DiskDiagnostics {
  std::string Root;
  std::optional<std::vector<LabDiskInfo>> Labs;  // null when no lab is listed
  InstanceInfo Instance;
};

// The part of a lab's disk entry that comes from its folder alone: existence, counts, the
// top entries, the runtime folders and the mirror state folder.
void InspectFolder(const std::string& folder, LabDiskInfo& out);

}  // namespace ot::server

template <>
struct ot::jsonrecord::Record<ot::server::DiskEntry> {
  using S = ot::server::DiskEntry;
  static constexpr std::string_view kName = "server.DiskEntry";
  static constexpr auto kFields = std::tuple{Field("name", &S::Name), Field("size", &S::Size),
                                             Field("is_dir", &S::IsDir), Field("mod_time", &S::ModTime)};
};
template <>
struct ot::jsonrecord::Record<ot::server::GitDiagInfo> {
  using S = ot::server::GitDiagInfo;
  static constexpr std::string_view kName = "server.GitDiagInfo";
  static constexpr auto kFields =
      std::tuple{Field("attached", &S::Attached),          Field("commit", &S::Commit, kOmitEmpty),
                 Field("commit_time", &S::CommitTime, kOmitEmpty), Field("remote_url", &S::RemoteURL, kOmitEmpty),
                 Field("dirty", &S::Dirty),                Field("error", &S::Error, kOmitEmpty)};
};
template <>
struct ot::jsonrecord::Record<ot::server::BisyncCacheInfo> {
  using S = ot::server::BisyncCacheInfo;
  static constexpr std::string_view kName = "server.BisyncCacheInfo";
  static constexpr auto kFields =
      std::tuple{Field("path", &S::Path), Field("exists", &S::Exists), Field("files", &S::Files, kOmitEmpty)};
};
template <>
struct ot::jsonrecord::Record<ot::server::MirrorDiagInfo> {
  using S = ot::server::MirrorDiagInfo;
  static constexpr std::string_view kName = "server.MirrorDiagInfo";
  static constexpr auto kFields = std::tuple{Field("running", &S::Running), Field("last_sync", &S::LastSync, kOmitEmpty),
                                             Field("last_error", &S::LastError, kOmitEmpty)};
};
template <>
struct ot::jsonrecord::Record<ot::server::LabDiskInfo> {
  using S = ot::server::LabDiskInfo;
  static constexpr std::string_view kName = "server.LabDiskInfo";
  static constexpr auto kFields = std::tuple{Field("id", &S::ID),
                                             Field("name", &S::Name),
                                             Field("path", &S::Path),
                                             Field("exists", &S::Exists),
                                             Field("file_count", &S::FileCount),
                                             Field("total_bytes", &S::TotalBytes),
                                             Field("has_git", &S::HasGit),
                                             Field("git", &S::Git, kOmitEmpty),
                                             Field("bisync_cache", &S::BisyncCache, kOmitEmpty),
                                             Field("mirror", &S::Mirror, kOmitEmpty),
                                             Field("top_entries", &S::TopEntries, kOmitEmpty),
                                             Field("artifact_paths", &S::ArtifactPaths, kOmitEmpty)};
};
template <>
struct ot::jsonrecord::Record<ot::server::InstanceInfo> {
  using S = ot::server::InstanceInfo;
  static constexpr std::string_view kName = "server.InstanceInfo";
  static constexpr auto kFields = std::tuple{Field("hostname", &S::Hostname), Field("pid", &S::PID)};
};
template <>
struct ot::jsonrecord::Record<ot::server::DiskDiagnostics> {
  using S = ot::server::DiskDiagnostics;
  static constexpr std::string_view kName = "server.DiskDiagnostics";
  static constexpr auto kFields =
      std::tuple{Field("root", &S::Root), Field("labs", &S::Labs), Field("instance", &S::Instance)};
};
