// Unpacking a checkpoint archive into a folder before its checkpoint is read.
//
//   OT_RETURN_IF_ERROR(Unpack(archive_path, restore_dir));
//   OT_ASSIGN_OR_RETURN(Meta meta, ReadMeta(restore_dir));   // the gate
//
// Archives are shared and imported, so their entries are outside input. A checkpoint archive
// holds only files at its root (manifest, machine and strings files, scheduling, environment,
// description and scenario file), so every entry must be a plain file name: no folder, no "/"
// or "\", no "." or "..", no drive or absolute path, no folder or link entry, no name twice.
// The archive is refused whole, before anything is written, when one entry is not, when its
// entries overlap in the file, or when the destination folder holds anything; and while
// unpacking when its entries expand past their declared sizes or the size bound. Runs on the caller's task; touches
// only the destination folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/status.h"

namespace ot::checkpointzip {

// What a checkpoint archive may expand to. A checkpoint holds two files per machine and a
// handful more; its machine files are read whole, so the bytes bound the memory of a restore.
struct ArchiveLimits {
  uint64_t MaxBytes = uint64_t{64} << 30;
  uint64_t MaxEntries = 100'000;
};

// Whether `name` is a plain file name at an archive's root.
bool PlainRootName(std::string_view name);

// Extracts every entry of the archive into `dir` (created when missing). Failures begin
// "checkpoint archive %q: ".
Status Unpack(const std::string& archive, const std::string& dir, const ArchiveLimits& limits = {});

}  // namespace ot::checkpointzip
