#include "base/files/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <vector>

namespace ot::files::internal {
namespace {

std::atomic<bool> force_walk{false};

int OpenWithKernel(int dir, const std::string& name, uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // A rename racing a ".." step makes the kernel ask for a retry.
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || attempt == 16) return static_cast<int>(fd);
  }
}

// Closes every folder the walk holds on its way out; fails with errno kept.
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    const int saved = errno;
    for (int fd : folders_) ::close(fd);
    errno = saved;
  }
  std::vector<int>& folders() { return folders_; }

 private:
  std::vector<int> folders_;
};

// `fd` when it is open on no link, else -1 with errno ELOOP (or the error of looking); a path
// handle (O_PATH) opened with O_NOFOLLOW on a link is open on the link itself.
int NoLink(int fd) {
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode)) return fd;
  const int err = S_ISLNK(st.st_mode) ? ELOOP : errno;
  ::close(fd);
  errno = err;
  return -1;
}

// The walk: each folder on the way opened as a path handle from the one before with
// O_NOFOLLOW (a link is ELOOP), ".." going back to the folder before (past the start is
// EXDEV), "." and empty steps skipped; then the last step, also with O_NOFOLLOW. A name that
// ends in ".." names the folder it goes back to, opened as ".".
int OpenByWalk(int dir, const std::string& name, uint64_t flags) {
  std::vector<std::string> steps;
  std::string_view rest(name);
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view step = rest.substr(0, slash);
    if (!step.empty() && step != ".") steps.emplace_back(step);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const bool endsInParent = !steps.empty() && steps.back() == "..";
  const size_t folders = steps.empty() || endsInParent ? steps.size() : steps.size() - 1;
  Held held;
  const auto current = [&] { return held.folders().empty() ? dir : held.folders().back(); };
  for (size_t i = 0; i < folders; ++i) {
    if (steps[i] == "..") {
      if (held.folders().empty()) {
        errno = EXDEV;
        return -1;
      }
      ::close(held.folders().back());
      held.folders().pop_back();
      continue;
    }
    const int next = NoLink(::openat(current(), steps[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next < 0) return -1;
    held.folders().push_back(next);
    struct stat st {};
    if (::fstat(next, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
  }
  const std::string last = folders == steps.size() ? "." : steps.back();
  return NoLink(::openat(current(), last.c_str(), static_cast<int>(flags) | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

int OpenBeneath(int dir, const std::string& name, uint64_t flags) {
  if (!force_walk.load(std::memory_order_relaxed)) {
    const int fd = OpenWithKernel(dir, name, flags);
    if (fd >= 0 || errno != ENOSYS) return fd;
  }
  return OpenByWalk(dir, name, flags);
}

void ForceOpenWalk(bool on) { force_walk.store(on, std::memory_order_relaxed); }

}  // namespace ot::files::internal
