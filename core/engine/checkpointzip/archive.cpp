#include "core/engine/checkpointzip/archive.h"

#include <zip.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>

#include "base/printfmt/printfmt.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::checkpointzip {

bool PlainRootName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // "/" and "\" separate folders (a leading one makes an absolute path) and ":" names a drive
  // ("C:x") or a stream.
  return name.find_first_of("/\\:") == std::string_view::npos;
}

Status Unpack(const std::string& archive, const std::string& dir, const ArchiveLimits& limits) {
  int code = 0;
  zip_t* raw = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (raw == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error err = Error::New(zip_error_strerror(&error));
    zip_error_fini(&error);
    return Fail(printfmt::Errorf("checkpoint archive %q: %w", archive, err));
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> owned(raw, zip_discard);
  const zip_int64_t count = zip_get_num_entries(raw, 0);
  std::set<std::string, std::less<>> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The name as stored, which is the name extraction writes.
    if (zip_stat_index(raw, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0) {
      return Fail(
          printfmt::Sprintf("checkpoint archive %q: entry %d has no readable name", archive, static_cast<int64_t>(i)));
    }
    const std::string_view name(stat.name);
    if (!PlainRootName(name)) {
      return Fail(printfmt::Sprintf("checkpoint archive %q: entry %q is not a plain file name at the archive's root",
                                 archive, name));
    }
    // A folder or link entry names no file, whatever its name.
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(raw, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0) {
      const auto mode = static_cast<mode_t>(attributes >> 16);
      const bool folder = (opsys == ZIP_OPSYS_UNIX && (S_ISDIR(mode) || S_ISLNK(mode))) ||
                          (opsys == ZIP_OPSYS_DOS && (attributes & 0x10) != 0);
      if (folder) {
        return Fail(printfmt::Sprintf("checkpoint archive %q: entry %q is a folder or link, not a file", archive, name));
      }
    }
    // Readers in place and after unpacking must agree on which entry a name means.
    if (!names.emplace(name).second) {
      return Fail(printfmt::Sprintf("checkpoint archive %q: entry %q appears twice", archive, name));
    }
  }
  owned.reset();
  // Stale files of an earlier unpack would be read as part of this checkpoint.
  std::error_code ec;
  if (std::filesystem::exists(dir, ec) && !std::filesystem::is_empty(dir, ec)) {
    return Fail(printfmt::Sprintf("checkpoint archive %q: the folder %q to unpack into is not empty", archive, dir));
  }
  if (Status s = fsutil::UnzipToDir(archive, dir, {.max_bytes = limits.MaxBytes, .max_entries = limits.MaxEntries});
      !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint archive %q: %w", archive, s.error()));
  }
  return {};
}

}  // namespace ot::checkpointzip
