// Files inside one scenario folder, reached from the folder's descriptor one segment at a time
// with no link followed: a path checked now cannot be redirected by a link put in its place
// later, because nothing is ever opened by its full path.
//
//   OT_ASSIGN_OR_RETURN(PackageDir dir, PackageDir::Open("/labs/acme/dev/herd"));
//   OT_ASSIGN_OR_RETURN(std::vector<std::string> made, dir.Write("seed/herd.csv", bytes));
//   OT_ASSIGN_OR_RETURN(std::optional<std::string> old, dir.Read("theme.yaml"));   // nullopt: absent
//
// Relative paths are "/" separated, with no empty, "." or ".." segment and no NUL (the layout's
// cleaning gives that form; anything else is refused here again). Writes go to a hidden
// temporary file (".ot-partial-" in its name) in the target's folder, synced, set to 0644 and
// renamed over the target in that folder. Folders are made 0755 and only below the scenario
// folder, which must exist. Failures wrap files::ErrMissing when something does not exist. A
// PackageDir owns its descriptor; it may be moved but not copied, and is used by one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::labscenario {

inline constexpr std::string_view kCrossesSymlink = "scenario: scenario file path crosses symlink";

class PackageDir {
 public:
  // Opens the scenario folder itself (links above it are the labs root's business).
  static Result<PackageDir> Open(const std::string& folder);
  PackageDir(PackageDir&& other) noexcept : fd_(other.fd_), folder_(std::move(other.folder_)) { other.fd_ = -1; }
  PackageDir& operator=(PackageDir&&) = delete;
  PackageDir(const PackageDir&) = delete;
  ~PackageDir();

  const std::string& folder() const { return folder_; }

  // Walks every existing step of `rel`, the last one included, without following links: a
  // missing step ends the walk successfully; a link gives kCrossesSymlink; another failure
  // "scenario: inspect scenario file path: %w".
  Status Check(std::string_view rel) const;
  // The file's bytes, or nullopt when it (or a folder on its way) does not exist. Only a regular
  // file of at most files::kMaxFileBytes is read.
  Result<std::optional<std::string>> Read(std::string_view rel) const;
  // Writes the file, making its missing folders first; returns the folders it made, outermost
  // first (relative paths), also on failure through `made`.
  Status Write(std::string_view rel, std::string_view bytes, std::vector<std::string>* made = nullptr) const;
  // Makes the missing folders above the file (0755), outermost first into `made`.
  Status MakeParents(std::string_view rel, std::vector<std::string>* made) const;
  // Removes the file; false when it did not exist.
  Result<bool> Remove(std::string_view rel) const;
  // Removes the folders, innermost first, stopping at the first one that is not empty.
  void RemoveEmptyFolders(const std::vector<std::string>& made) const;
  // What is at `rel` without following a link: a regular file, a folder, or neither.
  bool IsFile(std::string_view rel) const;
  bool IsFolder(std::string_view rel) const;

 private:
  PackageDir(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
  // Opens the folder holding the last segment; with `create`, missing folders are made.
  Result<int> parentOf(const std::vector<std::string>& segments, bool create, std::vector<std::string>* made) const;

  int fd_ = -1;
  std::string folder_;
};

// The segments of a relative path; "scenario: invalid scenario file path %q" for an empty path,
// an empty, "." or ".." segment, a leading "/" or a NUL byte.
Result<std::vector<std::string>> SplitRelative(std::string_view rel);

}  // namespace ot::labscenario
