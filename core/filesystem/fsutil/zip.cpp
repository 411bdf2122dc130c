// Zip archives of a folder, and their extraction.
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "core/filesystem/fsutil/posix.h"

namespace ot::fsutil {
namespace {

using internal::PathError;

constexpr zip_uint32_t kDeflateLevel = 1;
// The attributes every entry gets: a regular file, rw-r--r--.
constexpr zip_uint32_t kEntryAttributes = (S_IFREG | 0644u) << 16;

// An archive without entries: only the end-of-central-directory record.
constexpr unsigned char kEmptyArchive[22] = {'P', 'K', 5, 6};

Error ZipError(const std::string& text) { return Error::New(text); }

Result<std::vector<std::string>> collectRegularFiles(const std::string& source) {
  std::vector<std::string> files;
  auto walked = internal::Walk(
      source, [&](const std::string& path, const std::string& rel, const struct stat& info) -> Result<bool> {
        if (S_ISDIR(info.st_mode)) return true;
        if (!S_ISREG(info.st_mode)) {
          return Fail(printfmt::Sprintf("%q is not a regular file (%s)", path, internal::ModeTypeText(info.st_mode)));
        }
        files.push_back(rel);
        return true;
      });
  if (!walked.ok()) return Fail(printfmt::Errorf("walking %q: %w", source, walked.error()));
  std::sort(files.begin(), files.end());
  return files;
}

Status WriteEmptyArchive(const std::string& zip_path) {
  int fd = ::open(zip_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(printfmt::Errorf("zip: creating %q: %w", zip_path, PathError("open", zip_path, errno)));
  ssize_t written = ::write(fd, kEmptyArchive, sizeof kEmptyArchive);
  int write_code = errno;
  int closed = ::close(fd);
  if (written != static_cast<ssize_t>(sizeof kEmptyArchive)) {
    return Fail(printfmt::Errorf("zip: finalising %q: %w", zip_path,
                              PathError("write", zip_path, written < 0 ? write_code : EIO)));
  }
  if (closed != 0) return Fail(printfmt::Errorf("zip: closing %q: %w", zip_path, PathError("close", zip_path, errno)));
  return {};
}

Status writeZipEntry(zip_t* archive, const std::string& source, const std::string& rel) {
  std::string path = internal::Join(source, rel);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(printfmt::Errorf("zip: opening entry %q: %w", rel, PathError("open", path, errno)));
  ::close(fd);
  zip_error_t error;
  zip_error_init(&error);
  // libzip reads the file when the archive is finished.
  zip_source_t* content = zip_source_file_create(path.c_str(), 0, -1, &error);
  if (content == nullptr) {
    Error err = ZipError(zip_error_strerror(&error));
    zip_error_fini(&error);
    return Fail(printfmt::Errorf("zip: creating entry %q: %w", rel, err));
  }
  zip_error_fini(&error);
  zip_int64_t index = zip_file_add(archive, rel.c_str(), content, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(content);
    return Fail(printfmt::Errorf("zip: creating entry %q: %w", rel, ZipError(zip_strerror(archive))));
  }
  auto idx = static_cast<zip_uint64_t>(index);
  // The fastest Deflate level: archives of a large run are written while the shell waits on a
  // hibernation or a shutdown, and columnar files lose little of their ratio at it.
  if (zip_set_file_compression(archive, idx, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(archive, idx, kZipEntryDosTime, kZipEntryDosDate, 0) != 0 ||
      zip_file_set_external_attributes(archive, idx, 0, ZIP_OPSYS_UNIX, kEntryAttributes) != 0) {
    return Fail(printfmt::Errorf("zip: creating entry %q: %w", rel, ZipError(zip_strerror(archive))));
  }
  return {};
}

// The target of an entry inside `destination` (absolute and clean), or the refusal.
Result<std::string> zipEntryTarget(const std::string& destination, const std::string& name) {
  if (name.empty()) return Fail("unzip: refusing empty entry name");
  if (name[0] == '/') return Fail(printfmt::Sprintf("unzip: refusing absolute entry path %q", name));
  std::string_view rest = name;
  if (rest.ends_with('/')) rest.remove_suffix(1);  // a folder entry
  bool climbs = false, odd = rest.empty();
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    climbs = climbs || segment == "..";
    odd = odd || segment.empty() || segment == ".";
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Only canonical relative names are taken: ".." could climb out, and "." or empty segments
  // name the destination itself or hide a different path behind the written one.
  if (climbs) return Fail(printfmt::Sprintf("unzip: refusing entry %q that escapes the destination", name));
  if (odd) return Fail(printfmt::Sprintf("unzip: refusing non-canonical entry path %q", name));
  return internal::Join(destination, name);
}

// A folder entry made only of "." segments ("./", "././").
bool NamesRootFolder(std::string_view name) {
  if (!name.ends_with('/')) return false;
  bool dot = false;
  for (size_t at = 0; at < name.size();) {
    size_t slash = name.find('/', at);
    std::string_view segment = name.substr(at, slash - at);
    if (segment != ".") return false;
    dot = true;
    at = slash + 1;
  }
  return dot;
}

bool IsLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

bool IsFolder(zip_t* archive, zip_uint64_t index, const std::string& name) {
  if (name.ends_with('/')) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys == ZIP_OPSYS_UNIX && S_ISDIR(static_cast<mode_t>(attributes >> 16))) return true;
  return opsys == ZIP_OPSYS_DOS && (attributes & 0x10) != 0;  // the MS-DOS folder bit
}

// Refuses archives whose entries are not each stored once: two entries of one name (readers
// would disagree on which is meant), or entries whose compressed data cannot all fit the file
// side by side, which is how entries sharing one compressed stream expand a small archive into
// a huge tree.
Status checkEntryLayout(zip_t* archive, const std::string& zip_path) {
  struct stat info {};
  if (::stat(zip_path.c_str(), &info) != 0) return Fail(PathError("stat", zip_path, errno));
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<std::string> names;
  uint64_t stored = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0) continue;
    std::string name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : "";
    // Each entry's local header (30 bytes and its name) and its compressed data.
    stored += 30 + name.size();
    if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0) stored += stat.comp_size;
    names.push_back(std::move(name));
  }
  if (stored > static_cast<uint64_t>(info.st_size)) {
    return Fail(printfmt::Sprintf("unzip: %q has overlapping entries (%d bytes of entries in a file of %d)", zip_path,
                               stored, static_cast<int64_t>(info.st_size)));
  }
  std::sort(names.begin(), names.end());
  if (auto repeat = std::adjacent_find(names.begin(), names.end()); repeat != names.end()) {
    return Fail(printfmt::Sprintf("unzip: %q holds the entry %q twice", zip_path, *repeat));
  }
  return {};
}

uint64_t littleEndian(const unsigned char* bytes, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i > 0; --i) v = v << 8 | bytes[i - 1];
  return v;
}

// Refuses an archive whose central directory stores an entry name holding a NUL byte. libzip
// reports such a name with the NUL made a space while other readers cut the name at the NUL,
// so readers would disagree on which file the entry is. Reads the stored names themselves:
// the end record (zip64's when the plain one overflows), then each central directory record.
// An archive whose directory cannot be found is left to libzip, which refuses it.
Status checkStoredNamesOf(int fd, const std::string& zip_path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Fail(PathError("stat", zip_path, errno));
  const auto size = static_cast<uint64_t>(info.st_size);
  const auto readAt = [&](uint64_t at, size_t n, std::vector<unsigned char>& out) {
    out.resize(n);
    return at + n <= size && ::pread(fd, out.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  };
  // The end record: 22 bytes and a comment of at most 65,535.
  constexpr size_t kEnd = 22;
  const uint64_t tail = std::min<uint64_t>(size, kEnd + 65535);
  std::vector<unsigned char> bytes;
  if (tail < kEnd || !readAt(size - tail, static_cast<size_t>(tail), bytes)) return {};
  size_t end = bytes.size() - kEnd + 1;
  while (end-- > 0 && std::memcmp(&bytes[end], "PK\5\6", 4) != 0) {
  }
  if (end == static_cast<size_t>(-1)) return {};
  const uint64_t endAt = size - tail + end;
  uint64_t directorySize = littleEndian(&bytes[end + 12], 4);
  uint64_t directoryAt = littleEndian(&bytes[end + 16], 4);
  if (directorySize == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF) {
    std::vector<unsigned char> record;
    if (endAt < 20 || !readAt(endAt - 20, 20, record) || std::memcmp(record.data(), "PK\6\7", 4) != 0) return {};
    if (!readAt(littleEndian(&record[8], 8), 56, record) || std::memcmp(record.data(), "PK\6\6", 4) != 0) return {};
    directorySize = littleEndian(&record[40], 8);
    directoryAt = littleEndian(&record[48], 8);
  }
  if (directoryAt > size || directorySize > size - directoryAt) return {};
  std::vector<unsigned char> header, name;
  int64_t entry = 0;
  for (uint64_t at = directoryAt; at + 46 <= directoryAt + directorySize; ++entry) {
    if (!readAt(at, 46, header) || std::memcmp(header.data(), "PK\1\2", 4) != 0) return {};
    const size_t nameLength = littleEndian(&header[28], 2);
    if (!readAt(at + 46, nameLength, name)) return {};
    // An entry may have an empty name, whose buffer may be null: memchr must not see it.
    if (!name.empty() && std::memchr(name.data(), 0, name.size()) != nullptr) {
      return Fail(printfmt::Sprintf("unzip: %q: the stored name of entry %d holds a NUL byte", zip_path, entry));
    }
    at += 46 + nameLength + littleEndian(&header[30], 2) + littleEndian(&header[32], 2);
  }
  return {};
}

Status checkStoredNames(const std::string& zip_path) {
  const int fd = ::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", zip_path, errno));
  Status checked = checkStoredNamesOf(fd, zip_path);
  ::close(fd);
  return checked;
}

Status extractZipEntry(zip_t* archive, zip_uint64_t index, const std::string& destination, const std::string& zip_path,
                       const UnzipLimits& limits, uint64_t& written) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  std::string name = raw != nullptr ? raw : "";
  // Some archivers write the archive's own root as a folder entry "./": it names the
  // destination, which exists, so there is nothing to make.
  if (NamesRootFolder(name)) return {};
  OT_ASSIGN_OR_RETURN(std::string target, zipEntryTarget(destination, name));
  if (IsLink(archive, index)) return Fail(printfmt::Sprintf("unzip: refusing link entry %q", name));
  if (IsFolder(archive, index, name)) {
    if (auto made = internal::MkdirAll(target); !made.ok()) {
      return Fail(printfmt::Errorf("unzip: creating dir %q: %w", name, made.error()));
    }
    return {};
  }
  if (auto made = internal::MkdirAll(internal::Dir(target)); !made.ok()) {
    return Fail(printfmt::Errorf("unzip: creating parent for %q: %w", name, made.error()));
  }
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr)
    return Fail(printfmt::Errorf("unzip: opening entry %q: %w", name, ZipError(zip_strerror(archive))));
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    int code = errno;
    zip_fclose(entry);
    return Fail(printfmt::Errorf("unzip: creating %q: %w", name, PathError("open", target, code)));
  }
  std::optional<Error> failure;
  zip_stat_t stat;
  zip_stat_init(&stat);
  const bool sized = zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
  uint64_t entry_bytes = 0;
  char buffer[1 << 16];
  for (;;) {
    zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
    if (got < 0) {
      failure = printfmt::Errorf("unzip: extracting %q: %w", name, ZipError(zip_file_strerror(entry)));
      break;
    }
    if (got == 0) break;
    // An entry that expands past the size it declares is cut off at once, not after the write.
    entry_bytes += static_cast<uint64_t>(got);
    if (sized && entry_bytes > stat.size) {
      failure = Error::New(printfmt::Sprintf("unzip: %q expands past the %d bytes it declares", name, stat.size));
      break;
    }
    written += static_cast<uint64_t>(got);
    if (written > limits.max_bytes) {
      failure = Error::New(printfmt::Sprintf("unzip: %q expands past %d bytes", zip_path, limits.max_bytes));
      break;
    }
    for (char* p = buffer; p < buffer + got;) {
      ssize_t put = ::write(fd, p, static_cast<size_t>(buffer + got - p));
      if (put < 0) {
        if (errno == EINTR) continue;
        failure = printfmt::Errorf("unzip: extracting %q: %w", name, PathError("write", target, errno));
        break;
      }
      p += put;
    }
    if (failure) break;
  }
  if (::close(fd) != 0 && !failure)
    failure = printfmt::Errorf("unzip: closing %q: %w", name, PathError("close", target, errno));
  // Closing the entry checks its checksum.
  if (zip_fclose(entry) != 0 && !failure) {
    failure = printfmt::Errorf("unzip: closing entry %q: %w", name, ZipError("checksum or size mismatch"));
  }
  if (failure) {
    ::unlink(target.c_str());  // a partial file is no extracted entry
    return Fail(*failure);
  }
  return {};
}

}  // namespace

Status ZipDir(const std::string& source, const std::string& zip_path) {
  auto files = collectRegularFiles(source);
  if (!files) return Fail(printfmt::Errorf("zip: %w", files.error()));
  if (auto made = internal::MkdirAll(internal::Dir(zip_path)); !made.ok()) {
    return Fail(printfmt::Errorf("zip: creating parent of %q: %w", zip_path, made.error()));
  }
  // libzip writes no file for an archive without entries; an empty archive is still an archive.
  if (files->empty()) return WriteEmptyArchive(zip_path);

  int code = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error err = ZipError(zip_error_strerror(&error));
    zip_error_fini(&error);
    return Fail(printfmt::Errorf("zip: creating %q: %w", zip_path, err));
  }
  for (const std::string& rel : *files) {
    if (auto added = writeZipEntry(archive, source, rel); !added.ok()) {
      zip_discard(archive);
      return added;
    }
  }
  if (zip_close(archive) != 0) {
    Error err = ZipError(zip_strerror(archive));
    zip_discard(archive);
    return Fail(printfmt::Errorf("zip: finalising %q: %w", zip_path, err));
  }
  return {};
}

Status UnzipToDir(const std::string& zip_path, const std::string& destination, const UnzipLimits& limits) {
  int code = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error err = ZipError(zip_error_strerror(&error));
    zip_error_fini(&error);
    return Fail(printfmt::Errorf("unzip: opening %q: %w", zip_path, err));
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> owned(archive, zip_discard);
  zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) count = 0;
  if (static_cast<uint64_t>(count) > limits.max_entries) {
    return Fail(printfmt::Sprintf("unzip: %q has %d entries, more than %d", zip_path, static_cast<long long>(count),
                               limits.max_entries));
  }
  OT_RETURN_IF_ERROR(checkEntryLayout(archive, zip_path));
  OT_RETURN_IF_ERROR(checkStoredNames(zip_path));
  uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
      declared += stat.size;
    }
    if (declared > limits.max_bytes) {
      return Fail(printfmt::Sprintf("unzip: %q expands past %d bytes", zip_path, limits.max_bytes));
    }
  }
  if (auto made = internal::MkdirAll(destination); !made.ok()) {
    return Fail(printfmt::Errorf("unzip: creating %q: %w", destination, made.error()));
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(destination, ec);
  if (ec) return Fail(printfmt::Errorf("unzip: resolving %q: %w", destination, Error::New(ec.message())));
  std::string root = absolute.lexically_normal().string();
  if (root.size() > 1 && root.ends_with('/')) root.pop_back();

  uint64_t written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    OT_RETURN_IF_ERROR(extractZipEntry(archive, static_cast<zip_uint64_t>(i), root, zip_path, limits, written));
  }
  return {};
}

Result<std::string> ReadZipEntry(const std::string& zip_path, std::string_view name, uint64_t limit) {
  int code = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error err = ZipError(zip_error_strerror(&error));
    zip_error_fini(&error);
    return Fail(printfmt::Errorf("zip: opening %q: %w", zip_path, err));
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> owned(archive, zip_discard);
  OT_RETURN_IF_ERROR(checkEntryLayout(archive, zip_path));
  const std::string entry_name(name);
  zip_int64_t index = zip_name_locate(archive, entry_name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) {
    return Fail(printfmt::Errorf("open %s: %w", entry_name, Error::From(ErrZipEntryMissing)));
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
      stat.size > limit) {
    return Fail(printfmt::Sprintf("zip: entry %q of %q is larger than %d bytes", entry_name, zip_path, limit));
  }
  zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (entry == nullptr) {
    return Fail(printfmt::Errorf("zip: opening entry %q: %w", entry_name, ZipError(zip_strerror(archive))));
  }
  std::string content;
  std::optional<Error> failure;
  char buffer[1 << 16];
  for (;;) {
    zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
    if (got < 0) {
      failure = printfmt::Errorf("zip: reading entry %q: %w", entry_name, ZipError(zip_file_strerror(entry)));
      break;
    }
    if (got == 0) break;
    // The declared size can lie; count what the entry really expands to.
    if (content.size() + static_cast<uint64_t>(got) > limit) {
      failure = Error::New(printfmt::Sprintf("zip: entry %q of %q is larger than %d bytes", entry_name, zip_path, limit));
      break;
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  if (zip_fclose(entry) != 0 && !failure) {
    failure = printfmt::Errorf("zip: closing entry %q: %w", entry_name, ZipError("checksum or size mismatch"));
  }
  if (failure) return Fail(*failure);
  return content;
}

}  // namespace ot::fsutil
