// The operator token file admin-token of the labs root.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "base/log/log.h"

namespace ot::localstore {

// The path of admin-token in `root`.
std::string TokenPath(const std::string& root);

// Reads the token (trimmed), or makes one when the file is missing: 32 secure random bytes as
// 64 lowercase hex digits, written atomically with mode 0600 and no line break. An existing
// file readable by group or others is set to 0600, with a warning. "reading the operator token:
// %w" for a refused read or a failed write; "the operator token file %s is empty" for a file of
// white space.
Result<std::string> UseAdminToken(const std::string& root, log::Logger& logger);

// The trimmed content of the token file; "reading the operator token: %w" when it cannot be read.
Result<std::string> ReadAdminToken(const std::string& root);

}  // namespace ot::localstore
