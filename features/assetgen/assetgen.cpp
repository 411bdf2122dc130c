/*
 * Generates the numbered files of an album on demand and places them under the scenario's assets
 * folder. A request is checked first, then the folders are opened step by step, and only a file
 * that isn't there yet is rendered and written. Later steps work relative to the open folder
 * descriptor, so replacing a folder's path in between doesn't redirect the write. Several writers
 * may ask for the same file at once: the first to link it into place wins and the others succeed
 * without changing it.
 */
#include "features/assetgen/assetgen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/files/local_path.h"
#include "base/printfmt/printfmt.h"
#include "features/assetgen/internal.h"

namespace ot::assetgen {
namespace {

Error Errno(int err) { return Error::New(std::strerror(err)); }

bool SingleSegment(std::string_view s) {
  // A NUL must be refused because system calls stop reading a name there, so the name checked and
  // the name used would differ.
  return !s.empty() && s.size() <= 200 && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

bool KnownFormat(std::string_view f) { return f == "svg" || f == "png" || f == "wav" || f == "mp4" || f == "pdf"; }

// Runs before the disk is touched. An empty prefix is allowed, an empty album name is not.
Status CheckAlbum(const model::AssetSpec& album) {
  if (!KnownFormat(album.Format)) {
    return printfmt::Errorf("assetgen: unsupported asset format %q for album %q", album.Format, album.Name);
  }
  if (!SingleSegment(album.Name))
    return printfmt::Errorf("assetgen: album name %q is not a plain folder name", album.Name);
  if (!album.Prefix.empty() && !SingleSegment(album.Prefix)) {
    return printfmt::Errorf("assetgen: file prefix %q of album %q is not a plain file name", album.Prefix, album.Name);
  }
  // Only upper limits are checked here. A count of 0 passes, but then AssetRelPath accepts no
  // number.
  struct Cap {
    const char* what;
    int64_t value, max;
  } caps[] = {{"width", album.Width, kMaxSide},
              {"height", album.Height, kMaxSide},
              {"duration", album.Duration, kMaxDuration},
              {"count", album.Count, kMaxCount}};
  for (const Cap& c : caps) {
    if (c.value > c.max) {
      return printfmt::Errorf("assetgen: album %q: %s %d is above the limit of %d", album.Name, c.what, c.value, c.max);
    }
  }
  return {};
}

// A descriptor closed on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // Swaps instead of closing: the old descriptor moves to the source and is closed when that is
  // destroyed.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The random part keeps processes apart and the counter keeps calls within one process apart; a
// clash would still be caught by O_EXCL.
std::string PartialName(const std::string& file) {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return "." + file + ".ot-partial-" + std::to_string(rng()) + "-" + std::to_string(counter++) + ".tmp";
}

// Writes `bytes` as `file` in the folder `dir` unless a file of that name exists (then another
// writer was first, and nothing is written). The bytes go to a temporary name first and are
// linked into place, so the file appears whole or not at all.
Status WriteIfAbsent(int dir, const std::string& file, const std::string& full, std::string_view bytes) {
  std::string partial = PartialName(file);
  Fd out(::openat(dir, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0) return printfmt::Errorf("assetgen: creating %s: %w", full, Errno(errno));
  // Also runs after success: the link has by then given the data its final name, so only the
  // temporary one goes.
  struct Unlink {
    int dir;
    const std::string& name;
    ~Unlink() { ::unlinkat(dir, name.c_str(), 0); }
  } unlink{dir, partial};
  size_t done = 0;
  while (done < bytes.size()) {
    // One write may take only part of the bytes, so the loop goes on from `done`; a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return printfmt::Errorf("assetgen: writing %s: %w", full, Errno(errno));
    done += static_cast<size_t>(n);
  }
  // Flushed before linking, so the final name isn't given to data that failed to reach the disk.
  if (::fsync(out.fd) != 0) return printfmt::Errorf("assetgen: writing %s: %w", full, Errno(errno));
  // Taken out of the guard so that it isn't closed twice and an error from close can be reported.
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return printfmt::Errorf("assetgen: closing %s: %w", full, Errno(errno));
  // Unlike a rename, linkat fails with EEXIST instead of replacing the file; that counts as
  // success.
  if (::linkat(dir, partial.c_str(), dir, file.c_str(), 0) != 0 && errno != EEXIST) {
    return printfmt::Errorf("assetgen: creating %s: %w", full, Errno(errno));
  }
  return {};
}

}  // namespace

Result<std::string> AssetRelPath(const model::AssetSpec& album, int64_t number) {
  OT_RETURN_IF_ERROR(CheckAlbum(album));
  if (number < 1 || number > album.Count) {
    return Fail(
        printfmt::Errorf("assetgen: asset number %d is outside album %q (1 to %d)", number, album.Name, album.Count));
  }
  // The copy lets BaseURL be cleared without changing the caller's album.
  model::AssetSpec local = album;
  local.BaseURL.clear();
  std::string rel = local.AssetPath(number);
  // For album "photos", "assets/photos/photo-03.png" passes, while "assets/photos/x/y.png" fails
  // on the further slash.
  if (!files::IsLocalReference(rel) || !rel.starts_with("assets/" + album.Name + "/") ||
      rel.find('/', ("assets/" + album.Name + "/").size()) != std::string::npos) {
    return Fail(printfmt::Errorf("assetgen: asset path %q lies outside the scenario's assets folder", rel));
  }
  return rel;
}

// A new format has to be added both here and in KnownFormat, or CheckAlbum refuses it first.
Result<std::string> Render(const model::AssetSpec& album, int64_t number) {
  if (album.Format == "svg") return RenderSVG(album, number);
  if (album.Format == "png") return EncodePNG(PaintPNG(album, number));
  if (album.Format == "wav") return RenderWAV(album, number);
  if (album.Format == "mp4") return RenderMP4(album, number);
  if (album.Format == "pdf") return RenderPDF(album, number);
  return Fail(printfmt::Errorf("assetgen: unsupported asset format %q for album %q", album.Format, album.Name));
}

// An album with a BaseURL gets no local files. The first failure stops the loop and leaves earlier
// files in place; a repeated call skips those.
Status EnsureAll(const model::AssetSpec& album, const std::string& scenario_dir) {
  if (!album.BaseURL.empty()) return {};
  OT_RETURN_IF_ERROR(CheckAlbum(album));
  for (int64_t i = 1; i <= album.Count; ++i) {
    OT_RETURN_IF_ERROR(EnsureAsset(album, i, scenario_dir));
  }
  return {};
}

// Returns the full path. An existing file is kept as it is, without comparing its content with the
// album.
Result<std::string> EnsureAsset(const model::AssetSpec& album, int64_t number, const std::string& scenario_dir) {
  OT_ASSIGN_OR_RETURN(std::string rel, AssetRelPath(album, number));
  const std::string full = scenario_dir + "/" + rel;
  // Folders are made and entered one step at a time, never through a link.
  Fd dir(::open(scenario_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return Fail(printfmt::Errorf("assetgen: creating %s: %w", scenario_dir, Errno(errno)));
  std::string walked = scenario_dir;
  for (const std::string& segment : {std::string("assets"), album.Name}) {
    walked += "/" + segment;
    // EEXIST may also mean a plain file or a link; the openat below refuses both.
    if (::mkdirat(dir.fd, segment.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(printfmt::Errorf("assetgen: creating %s: %w", walked, Errno(errno)));
    }
    Fd next(::openat(dir.fd, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return Fail(printfmt::Errorf("assetgen: creating %s: %w", walked, Errno(errno)));
    dir = std::move(next);
  }
  const std::string file = rel.substr(rel.rfind('/') + 1);
  struct stat st {};
  // A symbolic link counts as existing and its path is returned, so readers of the result must
  // decide whether to follow it.
  if (::fstatat(dir.fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return full;
  if (errno != ENOENT) return Fail(printfmt::Errorf("assetgen: stat %s: %w", full, Errno(errno)));
  OT_ASSIGN_OR_RETURN(std::string bytes, Render(album, number));
  OT_RETURN_IF_ERROR(WriteIfAbsent(dir.fd, file, full, bytes));
  return full;
}

}  // namespace ot::assetgen
