// One two-way pass between a lab folder and the lab's objects in a bucket.
//
//   OT_ASSIGN_OR_RETURN(labsync::BisyncStats stats,
//                       labsync::BisyncOnce(ctx, "/labs/acme", remote, scope, &paths, logger));
//
// Both sides are listed within the scope, each path is compared with the state both had when
// they last agreed (the baseline, ".ot-gcs-sync/baseline.json" in the lab folder), and the pass
// uploads, downloads or deletes file by file. The local folder is authoritative: when both sides
// changed, the local copy wins; a pass that would delete more than half of the known files
// (at least 3 allowed) on either side copies instead. Failures of single files are counted and
// retried by the next pass; the pass itself fails only before it touched anything.
//
// Object names are outside input: a name that is not a plain relative path ("..", "a//b", a
// backslash, a NUL) is skipped with a warning, and nothing is written or removed through a
// linked folder. The local walk skips symbolic links, so a link never uploads what it points at.
// A pass runs on its caller's thread; passes of one lab must not overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "base/log/log.h"
#include "manage/labsync/scope.h"

namespace ot::labsync {

// The bucket side of a lab, addressed by paths relative to the lab's prefix.
class Remote {
 public:
  virtual ~Remote() = default;
  // Every object under the prefix with its generation.
  virtual Result<std::map<std::string, int64_t>> List(const Context& ctx) = 0;
  // Writes the object to `local` atomically, creating missing folders.
  virtual Status Download(const Context& ctx, const std::string& rel, const std::string& local) = 0;
  // Writes the file as the object; the generation the next List reports for it.
  virtual Result<int64_t> Upload(const Context& ctx, const std::string& rel, const std::string& local) = 0;
  // A missing object counts as deleted.
  virtual Status Delete(const Context& ctx, const std::string& rel) = 0;
};

// The laboratory's guard over folders that live experiments own. Answers without waiting; the
// release function is called after the file operation when access was granted.
class PathLock {
 public:
  virtual ~PathLock() = default;
  using Release = std::function<void()>;
  virtual std::pair<Release, bool> ReadAccess(const std::string& dir) const = 0;
  virtual std::pair<Release, bool> WriteAccess(const std::string& dir) const = 0;
};

struct BisyncStats {
  int64_t Transfers = 0;
  int64_t Deletes = 0;
  int64_t Errors = 0;
  int64_t Skipped = 0;
  bool operator==(const BisyncStats&) const = default;
};

// The smallest number of deletions per side the mass-delete guard lets through.
inline constexpr size_t kDeleteGuardFloor = 3;
inline constexpr std::string_view kStateDirName = ".ot-gcs-sync";
inline constexpr std::string_view kBaselineName = "baseline.json";

// `paths` may be null: every folder is granted.
Result<BisyncStats> BisyncOnce(const Context& ctx, const std::string& root, Remote& remote, const BisyncScope& scope,
                               const PathLock* paths, log::Logger& logger);

// Whether a bucket object's name is a plain relative path: not empty, no leading "/", no empty,
// "." or ".." element, no backslash or NUL.
bool IsPlainRelativePath(std::string_view rel);

}  // namespace ot::labsync
