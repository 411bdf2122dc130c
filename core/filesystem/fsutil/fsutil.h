// File primitives shared by the engine and the laboratory: deterministic zip archives of a
// folder, safe extraction, copies of a file or a tree, atomic whole-file writes, and removal that
// treats a missing file as success.
//
//   OT_RETURN_IF_ERROR(fsutil::WriteFileAtomic(archive, [&](const std::string& partial) {
//     return fsutil::ZipDir(checkpoint_dir, partial);
//   }));
//   OT_RETURN_IF_ERROR(fsutil::UnzipToDir(archive, restore_dir));
//
// Every operation runs on its caller's thread, touches only the paths it is given, stops at its
// first failure and returns it. Folders are created 0755; files made by ZipDir, UnzipToDir,
// CopyFile and WriteReader 0666, by WriteBytes 0644, all before the umask. No permission, owner or
// time is carried over from a source file or an archive entry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::fsutil {

// The time of every zip entry the code base writes: 1980-01-01 00:00:00 in MS-DOS form (the
// format's first instant, time 0 and date 0x0021), written as fields so that no time zone enters.
inline constexpr uint16_t kZipEntryDosTime = 0;
inline constexpr uint16_t kZipEntryDosDate = (0 << 9) | (1 << 5) | 1;

// Zips the regular files under `source` (relative paths with "/", ascending byte order, every
// entry Deflate with the time 1980-01-01 00:00:00): the same content always gives the same
// bytes. Folders leave no entries. A link or any other non-regular file fails the walk before
// the archive is created. Failures begin "zip: ".
Status ZipDir(const std::string& source, const std::string& zip_path);

// Bounds on what an archive may expand to; an archive that exceeds them fails.
struct UnzipLimits {
  uint64_t max_bytes = uint64_t{16} << 30;  // total uncompressed bytes
  uint64_t max_entries = 1'000'000;
};

// Extracts the archive into `destination` (created when missing), in the archive's order. Refused
// before anything of the entry is written: empty names, absolute names, names with "..", "." or
// empty segments, link entries; archives with more entries or bytes than `limits` allow (declared
// sizes are checked first, and bytes are counted as they are written), archives that hold a name
// twice or whose entries overlap in the file (refused before the destination is made); an entry
// that expands past its declared size is cut off there. Entries extracted before a
// failing one stay. Failures begin "unzip: ".
Status UnzipToDir(const std::string& zip_path, const std::string& destination, const UnzipLimits& limits = {});

// An entry that an archive does not hold ("file does not exist", as a missing file reads).
inline constexpr Sentinel ErrZipEntryMissing{"file does not exist"};

// The content of the archive's entry `name` (matched exactly, no extraction to disk). Entries
// that expand past `limit` bytes are refused, whatever size they declare; a missing entry is
// "open <name>: file does not exist" (ErrZipEntryMissing).
Result<std::string> ReadZipEntry(const std::string& zip_path, std::string_view name, uint64_t limit);

// Copies one file, creating the destination's parents; neither atomic nor synced.
Status CopyFile(const std::string& source, const std::string& destination);

// Copies a folder tree in lexical order without following links. `skip` (optional) gets each
// relative path ("/" separators) and leaves out a file, or a folder with everything under it.
// A link or other non-regular file fails; what was copied before stays.
Status CopyTree(const std::string& source, const std::string& destination,
                const std::function<bool(std::string_view)>& skip = {});

// Writes `target` whole or not at all: `write` must create the file at the temporary path it is
// given (".<base>.ot-partial-<random>.tmp" beside the target) and write everything there; the file
// is then synced and renamed over the target, and the folder synced so that the rename survives a
// crash. On any failure before the rename the target keeps its former content and the temporary
// file is removed. `write`'s own failure is returned unchanged.
Status WriteFileAtomic(const std::string& target, const std::function<Status(const std::string&)>& write);
// Syncs a folder's entries to disk (after files in it were created, renamed or removed).
Status SyncDir(const std::string& dir);
// WriteFileAtomic of the bytes (mode 0644).
Status WriteBytes(const std::string& target, std::string_view bytes);
// WriteFileAtomic of the bytes with exactly `mode`, whatever the umask (a rewrite that keeps the
// mode of the file it replaces).
Status WriteBytesWithMode(const std::string& target, std::string_view bytes, mode_t mode);
// WriteFileAtomic of the stream's content up to its end (mode 0666).
Status WriteReader(const std::string& target, std::istream& stream);

// Removes a file (or an empty folder); a path that does not exist is success.
Status RemoveIfPresent(const std::string& path);

}  // namespace ot::fsutil
