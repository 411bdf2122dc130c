// Opening a file beneath a folder without ever leaving it: every step of the name is resolved
// inside the folder and no symbolic link is followed, so a folder swapped for a link while the
// open runs is refused, never opened through.
//
//   const int fd = internal::OpenBeneath(dir_fd, "data/menu.jsonl", O_RDONLY);
//   // -1 with errno ELOOP (a link on the way), EXDEV (a ".." out of the folder), or the system's
//
// The kernel's openat2 (RESOLVE_BENEATH, no links) does it in one call. Kernels before 5.6, and
// filters that answer ENOSYS, lack it: there the name is walked one component at a time with
// openat and O_NOFOLLOW, giving the same refusals with the same errno values.
//
// Thread-safe; reads the file system only.
#pragma once

#include <cstdint>
#include <string>

namespace ot::files::internal {

// A descriptor of `name` opened beneath the folder open as `dir` with `flags` (O_CLOEXEC is
// added); -1 with errno set on failure.
int OpenBeneath(int dir, const std::string& name, uint64_t flags);

// For tests: take the openat walk whether or not the kernel has openat2.
void ForceOpenWalk(bool on);

}  // namespace ot::files::internal
