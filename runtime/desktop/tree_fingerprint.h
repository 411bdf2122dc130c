// The fingerprint of the bundled examples: whether the tree changed since it was installed.
//
//   OT_ASSIGN_OR_RETURN(std::string print, desktop::TreeFingerprint("/opt/app/examples"));
//   // 64 lowercase hex digits
//
// The SHA-256 digest of, file after file, its path relative to the folder ("/" between
// components), a zero byte, its size in decimal, a zero byte and its bytes; files in a
// depth-first walk that takes each folder's entries in ascending byte order of name (so "a/z"
// comes before "b"). Folders add nothing of their own, so an empty folder changes nothing.
//
// The tree is read as the installer copies it: a symbolic link anywhere below the folder, or
// an entry that is neither folder nor regular file, fails the walk with an error naming it, so
// a tree that could not be installed is never taken as the examples. Each file is read
// through files::ReadFileInFolder (no link followed, size capped); the walk is bounded in depth
// and in entries. The folder itself may be reached through a link. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "base/errors/error.h"

namespace ot::desktop {

inline constexpr size_t kMaxTreeDepth = 64;
inline constexpr size_t kMaxTreeEntries = 100000;

Result<std::string> TreeFingerprint(const std::string& folder);

}  // namespace ot::desktop
