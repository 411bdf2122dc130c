/*
 * Builds a zip on disk with libzip, then edits the finished bytes in place. ZipFiles registers an
 * open stream for each path, and zip_close does the reading, compressing and writing. Only then
 * can ClearEntryTimes walk from the end record through the central directory to each local header,
 * zeroing the times. Failures up to the close discard the libzip handle; later ones remove the
 * file.
 */
#include "endpoints/api/dataset/zip_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/printfmt/printfmt.h"

namespace ot::datasetapi {
namespace {

// The message comes from the archive handle, so callers take it before zip_discard frees that
// handle.
Error ZipError(zip_t* archive) { return Error::New(zip_strerror(archive)); }

// The stream of one staged file. The descriptor is opened here, without following a link, and
// handed to libzip, which closes it with the source.
Result<zip_source_t*> FileSource(zip_t* archive, const std::string& path) {
  // O_NOFOLLOW refuses a link only as the last path component; links among the parent folders are
  // still followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return Fail(
        printfmt::Sprintf("opening %s: %s", std::filesystem::path(path).filename().string(), std::strerror(errno)));
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return Fail(printfmt::Sprintf("opening %s: %s", path, std::strerror(errno)));
  }
  // Start 0 and length -1 mean the whole file. Once created, the source owns the stream; on
  // failure it is still owned here and must be closed.
  zip_source_t* source = zip_source_filep(archive, file, 0, -1);
  if (source == nullptr) {
    std::fclose(file);
    return Fail(ZipError(archive));
  }
  return source;
}

// Zip numbers are little-endian, so the loop starts at the highest byte: 50 4b 05 06 becomes
// 0x06054b50. At most 8 bytes fit.
uint64_t Le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A short read counts as failure, so an offset beyond the end of the file gives false.
bool ReadAt(int fd, uint64_t offset, unsigned char* out, size_t n) {
  return ::pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// The 2-byte time and 2-byte date are adjacent, so one 4-byte write clears both.
bool ClearAt(int fd, uint64_t offset) {
  const unsigned char zero[4] = {0, 0, 0, 0};
  return ::pwrite(fd, zero, sizeof zero, static_cast<off_t>(offset)) == static_cast<ssize_t>(sizeof zero);
}

// libzip 1.7 keeps an entry's time as a calendar time and writes DOS date 0 back as
// 1979-11-30, so the archive's time and date fields (4 bytes in each local header and each
// central directory entry; no checksum covers them) are set to 0 once it is written.
Status ClearEntryTimes(const std::string& archive_path) {
  const int fd = ::open(archive_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Error::New(printfmt::Sprintf("reopening the archive: %s", std::strerror(errno)));
  auto fail = [fd](std::string_view what) {
    ::close(fd);
    return Error::New(printfmt::Sprintf("clearing the archive's times: %s", what));
  };
  const off_t size = ::lseek(fd, 0, SEEK_END);
  // The end record is the last 22 bytes: the archive has no comment.
  unsigned char end[22];
  // A failed lseek gives -1, which the size test rejects before the subtraction could wrap around.
  if (size < 22 || !ReadAt(fd, static_cast<uint64_t>(size) - 22, end, sizeof end) || Le(end, 4) != 0x06054b50) {
    return fail("no end record");
  }
  uint64_t entries = Le(end + 10, 2);
  uint64_t directory = Le(end + 16, 4);
  // All ones in either field means the real value is in the zip64 end record. Its 20-byte locator
  // sits directly before the 22-byte end record, hence size - 42.
  if (entries == 0xFFFF || directory == 0xFFFFFFFF) {
    unsigned char locator[20], end64[56];
    if (size < 22 + 20 || !ReadAt(fd, static_cast<uint64_t>(size) - 42, locator, sizeof locator) ||
        Le(locator, 4) != 0x07064b50 || !ReadAt(fd, Le(locator + 8, 8), end64, sizeof end64) ||
        Le(end64, 4) != 0x06064b50) {
      return fail("no zip64 end record");
    }
    entries = Le(end64 + 32, 8);
    directory = Le(end64 + 48, 8);
  }
  uint64_t at = directory;
  for (uint64_t i = 0; i < entries; ++i) {
    unsigned char head[46];
    if (!ReadAt(fd, at, head, sizeof head) || Le(head, 4) != 0x02014b50) return fail("bad directory entry");
    const uint64_t name_len = Le(head + 28, 2), extra_len = Le(head + 30, 2), comment_len = Le(head + 32, 2);
    uint64_t local = Le(head + 42, 4);
    if (local == 0xFFFFFFFF) {
      // The zip64 extra field holds, in order, the sizes that overflowed and then the offset.
      std::string extra(extra_len, '\0');
      if (!ReadAt(fd, at + 46 + name_len, reinterpret_cast<unsigned char*>(extra.data()), extra.size())) {
        return fail("bad directory entry");
      }
      const auto* e = reinterpret_cast<const unsigned char*>(extra.data());
      for (size_t k = 0; k + 4 <= extra.size();) {
        const uint64_t id = Le(e + k, 2), len = Le(e + k + 2, 2);
        if (id == 0x0001) {
          // Each size takes 8 bytes here only if its 32-bit field is all ones. With both
          // overflowed the offset starts 16 bytes into the data; with neither, at 0.
          size_t skip = (Le(head + 24, 4) == 0xFFFFFFFF ? 8 : 0) + (Le(head + 20, 4) == 0xFFFFFFFF ? 8 : 0);
          if (skip + 8 <= len) local = Le(e + k + 4 + skip, 8);
        }
        k += 4 + len;
      }
    }
    unsigned char local_head[4];
    // Checking the signature before writing keeps a wrong offset from zeroing bytes of file
    // content.
    if (!ReadAt(fd, local, local_head, sizeof local_head) || Le(local_head, 4) != 0x04034b50) {
      return fail("bad local header");
    }
    // The time starts at byte 12 of a directory entry but at byte 10 of a local header. Nothing
    // changes length, so all stored offsets stay valid.
    if (!ClearAt(fd, at + 12) || !ClearAt(fd, local + 10)) return fail(std::strerror(errno));
    // For "shop.duckdb" without extra field or comment the next entry is 46 + 11 = 57 bytes on.
    at += 46 + name_len + extra_len + comment_len;
  }
  if (::close(fd) != 0) return Error::New(printfmt::Sprintf("clearing the archive's times: %s", std::strerror(errno)));
  return {};
}

}  // namespace

// Two paths with the same base name fail, since zip_file_add refuses a duplicate. With no paths
// libzip writes no file, so the reopening fails and an error is returned.
Status ZipFiles(const std::vector<std::string>& paths, const std::string& archive_path) {
  int code = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error err = Error::New(printfmt::Sprintf("creating the archive: %s", zip_error_strerror(&error)));
    zip_error_fini(&error);
    return err;
  }
  for (const std::string& path : paths) {
    const std::string name = std::filesystem::path(path).filename().string();
    Result<zip_source_t*> source = FileSource(archive, path);
    if (!source) {
      zip_discard(archive);
      return source.error();
    }
    // On success the archive takes over the source; on failure it is still the caller's, so only
    // that branch frees it.
    const zip_int64_t index = zip_file_add(archive, name.c_str(), *source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(*source);
      Error err = Error::Wrap(ZipError(archive), printfmt::Sprintf("adding %s", name));
      zip_discard(archive);
      return err;
    }
    const auto idx = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, idx, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, idx, 0, 0, 0) != 0) {
      Error err = Error::Wrap(ZipError(archive), printfmt::Sprintf("adding %s", name));
      zip_discard(archive);
      return err;
    }
  }
  // A failed zip_close leaves the handle open, so it still has to be discarded.
  if (zip_close(archive) != 0) {
    Error err = Error::Wrap(ZipError(archive), "writing the archive");
    zip_discard(archive);
    std::error_code ignored;
    std::filesystem::remove(archive_path, ignored);
    return err;
  }
  // The handle is already gone here, so only the file is removed; it may have some entries cleared
  // and others not.
  if (Status cleared = ClearEntryTimes(archive_path); !cleared.ok()) {
    std::error_code ignored;
    std::filesystem::remove(archive_path, ignored);
    return cleared;
  }
  return {};
}

}  // namespace ot::datasetapi
