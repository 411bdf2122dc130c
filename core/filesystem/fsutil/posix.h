// Small POSIX helpers of the package: errors in the form the rest of the system prints
// ("open /x: no such file or directory"), folder creation with parents, and a lexical walk.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::fsutil::internal {

// "<op> <path>: <system message in lower case>" for errno `code`.
Error PathError(std::string_view op, std::string_view path, int code);
// Creates the folder and its missing parents with mode 0755 (before the umask).
Status MkdirAll(const std::string& path);
// The text of a file-type mode as Go prints it ("L---------" for a link, "d---------", ...).
std::string ModeTypeText(mode_t mode);
// The folder part of a path ("." when there is none).
std::string Dir(const std::string& path);
std::string Join(const std::string& a, const std::string& b);

// Visits `root` and everything under it in lexical order, without following links; `visit`
// gets the path, its relative path ("." for the root, "/" separators) and its lstat. It returns
// false to skip a folder's contents; a failure stops the walk. A failure to read a path is
// returned as the walk's own failure.
using Visit = std::function<Result<bool>(const std::string& path, const std::string& rel, const struct stat& info)>;
Status Walk(const std::string& root, const Visit& visit);

}  // namespace ot::fsutil::internal
