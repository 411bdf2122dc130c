#include "base/files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/files/local_path.h"
#include "base/files/open_beneath.h"

namespace ot::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutside = "it leads outside the scenario's folder";
constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kLink = "a symbolic link is on its path";
constexpr std::string_view kChanged = "it changed while it was opened";

// The system's text for a failure, lowercase like every leaf message: "no such file or directory".
std::string SystemText(const std::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}
std::string SystemText(int err) { return SystemText(std::error_code(err, std::generic_category())); }

std::string TooLarge(uint64_t limit) { return "larger than " + SizeText(limit); }

// Closes the descriptor on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the whole open regular file of `size` bytes into one buffer of that size; a file that
// has grown since it was measured is read on in small pieces and refused once it holds more
// than `limit` bytes.
Result<std::string> ReadAll(int fd, uint64_t size, uint64_t limit) {
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t used = 0;
  while (true) {
    char more[1 << 12];
    const bool within = used < bytes.size();
    const ssize_t n = within ? ::read(fd, bytes.data() + used, bytes.size() - used) : ::read(fd, more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemText(errno));
    }
    if (n == 0) break;
    if (!within) {
      if (bytes.size() + static_cast<size_t>(n) > limit) return Fail(TooLarge(limit));
      bytes.append(more, static_cast<size_t>(n));
    }
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);  // shorter when the file shrank since it was measured
  return bytes;
}

// The reason an open beneath the folder failed. A link on the way is refused whatever it leads
// to; its reason says where it leads, judged after the refusal, so a race changes only the text.
Error OpenFailure(int err, const std::string& folder, const std::string& name) {
  if (err == EXDEV) return Error::New(std::string(kOutside));
  if (err == ENOENT) return Error::From(ErrMissing);
  if (err != ELOOP) return Error::New(SystemText(err));
  std::error_code ec;
  const fs::path root = fs::canonical(fs::path(folder.empty() ? "." : folder), ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? Error::From(ErrMissing) : Error::New(SystemText(ec));
  const fs::path real = fs::canonical(fs::path(folder.empty() ? "." : folder) / fs::path(name), ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? Error::From(ErrMissing) : Error::New(SystemText(ec));
  const fs::path inside = real.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") return Error::New(std::string(kOutside));
  return Error::New(std::string(kLink));
}

// A file that is no regular file: a folder apart from the rest (FIFOs, devices, sockets).
Error NotRegular(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? Error::From(ErrFolder) : Error::New(std::string(kNotRegular));
}

Result<std::string> ReadChecked(const fs::path& path, uint64_t limit) {
  // Judged before opening: opening a device can have effects of its own.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    return Fail(errno == ENOENT ? Error::From(ErrMissing) : Error::New(SystemText(errno)));
  }
  if (!S_ISREG(before.st_mode)) return Fail(std::string(kNotRegular));
  if (static_cast<uint64_t>(before.st_size) > limit) return Fail(TooLarge(limit));

  // Non-blocking, so that a FIFO put in the file's place since the check cannot hang the open.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return Fail(SystemText(errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return Fail(SystemText(errno));
  if (!S_ISREG(opened.st_mode)) return Fail(std::string(kNotRegular));
  if (static_cast<uint64_t>(opened.st_size) > limit) return Fail(TooLarge(limit));
  return ReadAll(fd.get(), static_cast<uint64_t>(opened.st_size), limit);
}

}  // namespace

namespace {

// The open regular file `name` inside `folder` under every check of ReadFileInFolder, and its size.
struct OpenedFile {
  std::unique_ptr<Descriptor> fd;
  uint64_t size = 0;
};

Result<OpenedFile> OpenInFolder(std::string_view folder, std::string_view name, uint64_t limit) {
  if (!IsLocalReference(name)) return Fail(std::string(kOutside));
  const std::string folder_path(folder);
  const Descriptor dir(::open(folder_path.empty() ? "." : folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Fail(errno == ENOENT ? Error::From(ErrMissing) : Error::New(SystemText(errno)));
  const std::string relative(name);

  // Judged before opening for reading: opening a device can have effects of its own. A path
  // handle opens nothing, and the kernel resolves every step beneath the folder without following
  // a link, so a folder swapped for a link while this runs is refused, never read through.
  const Descriptor handle(internal::OpenBeneath(dir.get(), relative, O_PATH));
  if (handle.get() < 0) return Fail(OpenFailure(errno, folder_path, relative));
  struct stat before {};
  if (::fstat(handle.get(), &before) != 0) return Fail(SystemText(errno));
  if (!S_ISREG(before.st_mode)) return Fail(NotRegular(before));
  if (static_cast<uint64_t>(before.st_size) > limit) return Fail(TooLarge(limit));

  // Non-blocking, so that a FIFO put in the file's place since the check cannot hang the open.
  auto fd = std::make_unique<Descriptor>(internal::OpenBeneath(dir.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd->get() < 0) return Fail(OpenFailure(errno, folder_path, relative));
  struct stat opened {};
  if (::fstat(fd->get(), &opened) != 0) return Fail(SystemText(errno));
  if (!S_ISREG(opened.st_mode)) return Fail(NotRegular(opened));
  if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) return Fail(std::string(kChanged));
  if (static_cast<uint64_t>(opened.st_size) > limit) return Fail(TooLarge(limit));
  return OpenedFile{std::move(fd), static_cast<uint64_t>(opened.st_size)};
}

// Reads `count` bytes at `offset`; fewer when the file ends sooner.
Result<std::string> ReadAt(int fd, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  size_t used = 0;
  while (used < count) {
    const ssize_t n = ::pread(fd, bytes.data() + used, count - used, static_cast<off_t>(offset + used));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemText(errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

Result<std::string> ReadFileInFolder(std::string_view folder, std::string_view name, uint64_t limit) {
  OT_ASSIGN_OR_RETURN(OpenedFile file, OpenInFolder(folder, name, limit));
  return ReadAll(file.fd->get(), file.size, limit);
}

Result<FileEnds> ReadFileEndsInFolder(std::string_view folder, std::string_view name, uint64_t limit, size_t bytes) {
  OT_ASSIGN_OR_RETURN(OpenedFile file, OpenInFolder(folder, name, limit));
  const size_t each = static_cast<size_t>(std::min<uint64_t>(bytes, file.size));
  FileEnds ends{.size = file.size};
  OT_ASSIGN_OR_RETURN(ends.head, ReadAt(file.fd->get(), 0, each));
  OT_ASSIGN_OR_RETURN(ends.tail, ReadAt(file.fd->get(), file.size - each, each));
  return ends;
}

Result<std::string> ReadRegularFile(const std::string& path, uint64_t limit) {
  if (path.empty() || path.find('\0') != std::string::npos) return Fail(SystemText(ENOENT));
  return ReadChecked(fs::path(path), limit);
}

std::string SizeText(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024;
  if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0) return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace ot::files
