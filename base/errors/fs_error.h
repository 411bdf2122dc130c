// Failures of file-system calls, as typed errors that keep the path they were about.
//
//   if (fd < 0) return ot::PathFailure("open", path, errno);
//   if (ot::Is(err, ot::ErrNotExist)) ...        // ENOENT, wherever it is wrapped
//   if (auto* p = ot::As<ot::PathError>(err)) p->Path;
//
// The texts are the platform's, in lower case: "open /data/a.txt: no such file or directory"; for calls
// on two paths "rename /a /b: file exists". Plain values; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot {

// A file or folder that does not exist.
inline constexpr Sentinel ErrNotExist{"file does not exist"};

// A call on one path failed with the errno `Code`.
struct PathError {
  std::string Op;
  std::string Path;
  int Code = 0;
  std::string Error() const;
};

// A call on two paths (rename, link) failed with the errno `Code`.
struct LinkError {
  std::string Op;
  std::string Old;
  std::string New;
  int Code = 0;
  std::string Error() const;
};

// The error of a failed call on a path; it matches ErrNotExist when `code` is ENOENT.
Error PathFailure(std::string_view op, std::string_view path, int code);
// The error of a failed call on two paths; it matches ErrNotExist when `code` is ENOENT.
Error LinkFailure(std::string_view op, std::string_view old_path, std::string_view new_path, int code);

}  // namespace ot
