// The one way a file that a scenario names is read: catalogs, seed and topology files, and the
// scenario file itself.
//
//   Result<std::string> bytes = ReadFileInFolder("/labs/farm", "herd.csv");
//   // refused: "../x.csv" (not local), any symbolic link on the way, a FIFO or device (never
//   // opened in a way that could block), a file over kMaxFileBytes (before reading)
//
// Scenario folders come from others, so every name is outside input: the name must be local
// (IsLocalReference), and every step of it is opened beneath the folder's descriptor with no
// link followed, so a folder swapped for a link during a read never leads outside. Only a
// regular file is read, whole, after its size is checked. Error texts are the reason alone,
// for the caller to put after the file's name:
//   "it leads outside the scenario's folder" (a link leading out), "a symbolic link is on its
//   path" (a link that stays inside), "not a regular file", "larger than 256 MiB",
//   "no such file or directory" (the system's text for other failures).
// Thread-safe; reads the file system only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::files {

// The errors of a name that leads to no file, and of one that leads to a folder, for callers
// that treat an absent input apart from a refused one (Is(err, ErrMissing)).
inline constexpr Sentinel ErrMissing{"no such file or directory"};
inline constexpr Sentinel ErrFolder{"not a regular file"};

// The largest file read: scenario inputs are tables and texts, not bulk data.
inline constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;

// Reads `name` inside `folder` under every check above; `limit` is the most bytes accepted.
Result<std::string> ReadFileInFolder(std::string_view folder, std::string_view name, uint64_t limit = kMaxFileBytes);

// The first and the last `bytes` bytes of `name` inside `folder` (each the whole file when it is
// shorter) and its size, under the checks of ReadFileInFolder, without reading what lies between:
// for a reader that judges a file's framing before it takes the file whole.
struct FileEnds {
  std::string head{};
  std::string tail{};
  uint64_t size = 0;
};
Result<FileEnds> ReadFileEndsInFolder(std::string_view folder, std::string_view name, uint64_t limit, size_t bytes);

// Reads the regular file at `path` (links followed), refusing anything else and anything over
// `limit` bytes, without blocking on a FIFO or device. For a file the user named directly.
Result<std::string> ReadRegularFile(const std::string& path, uint64_t limit = kMaxFileBytes);

// A byte count as messages write limits: "256 MiB", "32 MiB", "1 KiB", "100 bytes".
std::string SizeText(uint64_t bytes);

}  // namespace ot::files
