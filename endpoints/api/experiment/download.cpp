/*
 * Turns an export that can only write to disk into bytes in memory, and packs bytes into a zip
 * archive. exportOne creates a Staging folder, lets readStaged run the writer and load its single
 * file, then removes the folder explicitly so that a failed removal can be reported. zipBytes
 * works apart from that, entirely in a libzip memory buffer. Two small tables drive format parsing
 * and content types.
 */
#include "endpoints/api/experiment/download.h"

#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::experimentapi {
namespace {

// One accepted format. `events_only` hides a row from callers that do not allow events; `zipped`
// is copied into the parsed DownloadFormat.
struct FormatRow {
  std::string_view value;
  std::string_view extension;
  bool zipped;
  bool events_only;
};
constexpr std::array<FormatRow, 3> kFormats = {{
    {"parquet", "parquet", false, false},
    {"csv", "csv", true, false},
    {"jsonl", "jsonl", true, true},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kContentTypes = {{
    {"parquet", "application/vnd.apache.parquet"},
    {"csv", "text/csv; charset=utf-8"},
    {"jsonl", "application/x-ndjson"},
}};

// The staging folder of one download; removed by its owner, or by the destructor when an
// exception left the owner's path.
class Staging {
 public:
  static Result<Staging> Make(const std::string& temp_root) {
    std::error_code ec;
    std::filesystem::path root =
        temp_root.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(temp_root);
    if (ec) return Fail(printfmt::Errorf("staging the download: %w", Error::New(ec.message())));
    // mkdtemp replaces the six X characters in place, so this string must be writable and
    // afterwards holds the real folder name.
    std::string templ = (root / "ot-download-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      return Fail(printfmt::Errorf("staging the download: %w",
                                Error::New(printfmt::Sprintf("mkdtemp %s: %s", templ, std::strerror(errno)))));
    }
    return Staging(std::move(templ));
  }
  // The source is emptied explicitly, because its destructor would otherwise delete the folder the
  // new object now owns. A plain string move does not promise an empty source.
  Staging(Staging&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    if (dir_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor; there is
    // no caller to report it to.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  // Removes the folder with its content; the failure, if any.
  std::optional<Error> Remove() {
    std::error_code ec;
    // `dir_` is cleared as the removal starts, so the destructor does not try again, even after a
    // failure.
    std::filesystem::remove_all(std::exchange(dir_, {}), ec);
    if (ec) return Error::New(printfmt::Sprintf("removing the download's staging folder: %s", ec.message()));
    return std::nullopt;
  }

 private:
  explicit Staging(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// The one file's bytes, read inside the staging folder under the safe reader's rules.
Result<std::string> readStaged(const std::string& dir, const StagedExport& write) {
  // Exceptions from the writer become errors here, so exportOne still reaches its explicit Remove
  // and can report both failures.
  Result<std::vector<std::string>> paths = [&]() -> Result<std::vector<std::string>> {
    try {
      return write(dir);
    } catch (const std::exception& e) {
      return Fail(printfmt::Sprintf("exporting: %s", e.what()));
    } catch (...) {
      return Fail("exporting: unknown exception");
    }
  }();
  if (!paths.ok()) return Fail(paths.error());
  if (paths->size() != 1) return Fail(printfmt::Sprintf("the export wrote %d files, want one", paths->size()));
  std::filesystem::path path((*paths)[0]);
  // A comparison of path text only. In folder /tmp/ot-download-a1b2c3, its own events.csv yields
  // "events.csv", while /tmp/other.csv yields "../other.csv" and is refused. The result is empty
  // when one path is absolute and the other relative.
  std::filesystem::path relative = path.lexically_normal().lexically_relative(dir);
  if (relative.empty() || *relative.begin() == "..") {
    return Fail(printfmt::Sprintf("the export wrote %s outside its staging folder", path.filename().string()));
  }
  return files::ReadFileInFolder(dir, relative.string(), kMaxDownloadBytes);
}

struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

Result<DownloadFormat> ParseDownloadFormat(std::string_view value, bool events_allowed) {
  for (const FormatRow& row : kFormats) {
    // A row barred by `events_only` is treated like no match, so "jsonl" without events falls
    // through to the error, whose text then leaves it out.
    if (value != row.value || (row.events_only && !events_allowed)) continue;
    return DownloadFormat{
        .Format = std::string(row.value), .Extension = std::string(row.extension), .Zipped = row.zipped};
  }
  return Fail(printfmt::Sprintf("invalid or missing export format %q: want %s", value,
                             events_allowed ? "parquet, csv, or jsonl" : "parquet or csv"));
}

std::string_view downloadContentType(std::string_view extension) {
  for (const auto& [ext, type] : kContentTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

Result<std::string> exportOne(const StagedExport& write, const std::string& temp_root) {
  OT_ASSIGN_OR_RETURN(Staging staging, Staging::Make(temp_root));
  // The bytes must be in memory before the folder goes.
  Result<std::string> bytes = readStaged(staging.dir(), write);
  std::optional<Error> removed = staging.Remove();
  // Good bytes are returned only if the removal worked too. With both steps failed the two errors
  // are joined, so neither hides the other.
  if (!removed) return bytes;
  if (!bytes.ok()) return Fail(Error::Join({bytes.error(), *removed}));
  return Fail(*removed);
}

Result<std::string> zipBytes(const std::string& name, std::string_view bytes) {
  auto failed = [](std::string_view what) {
    return Fail(printfmt::Errorf("compressing export: %w", Error::New(std::string(what))));
  };
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, ZipSourceFree> out(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!out) {
    // The message belongs to the error object, so it is copied before zip_error_fini releases it.
    // The same holds further down for zip_strerror and zip_discard.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failed(text);
  }
  zip_source_keep(out.get());  // the archive frees its reference on close; ours reads the result
  zip_t* archive = zip_open_from_source(out.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(out.get());  // the reference zip_open_from_source did not take
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failed(text);
  }
  zip_error_fini(&error);
  // The final 0 leaves ownership of `bytes` with the caller and libzip makes no copy. The data is
  // read when zip_close compresses it, so it must stay valid until then.
  zip_source_t* entry = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  // A source that could not be created is mapped to -1, giving both failures one exit.
  zip_int64_t index = entry == nullptr ? -1 : zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // zip_file_add takes over the source only on success; after a failure it is still ours to
    // free.
    if (entry != nullptr) zip_source_free(entry);
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return failed(text);
  }
  auto idx = static_cast<zip_uint64_t>(index);
  // No modification time: no extra field that would carry one, and the DOS time and date of the
  // format's first instant, as every archive of the code base has.
  if (zip_set_file_compression(archive, idx, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(archive, idx, fsutil::kZipEntryDosTime, fsutil::kZipEntryDosDate, 0) != 0) {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return failed(text);
  }
  // This is where the archive is really written into the buffer. A failed close does not free the
  // archive, so it has to be discarded.
  if (zip_close(archive) != 0) {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return failed(text);
  }
  zip_source_t* src = out.get();
  // The reference kept earlier lets the finished buffer be reopened for reading after the archive
  // handle is gone.
  if (zip_source_open(src) != 0) return failed(zip_error_strerror(zip_source_error(src)));
  std::string archived;
  // Seeking to the end and asking for the position gives the size. A failed seek, a size of zero
  // or a short read all leave `archived` empty, which the single check after the close reports; an
  // archive with one entry is never empty itself.
  if (zip_source_seek(src, 0, SEEK_END) == 0) {
    zip_int64_t size = zip_source_tell(src);
    if (size > 0 && zip_source_seek(src, 0, SEEK_SET) == 0) {
      archived.resize(static_cast<size_t>(size));
      zip_int64_t got = zip_source_read(src, archived.data(), archived.size());
      if (got != size) archived.clear();
    }
  }
  zip_source_close(src);
  if (archived.empty()) return failed("reading the archive back");
  return archived;
}

}  // namespace ot::experimentapi
