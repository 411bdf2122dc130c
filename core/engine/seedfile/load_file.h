// A machine's seed file, read safely inside the scenario's folder.
//
//   Result<LoadedFile> file = ReadLoadFile("herd.csv", "/labs/farm");   // the bytes and the path
//   ReadLoadFile("../secret.csv", "/labs/farm");  // "it leads outside the scenario's folder"
//
// Seeding and the fingerprint both read through this, so a seed file enters the fingerprint
// exactly when seeding can read it. Thread-safe; it only reads the file system.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::seedfile {

struct LoadedFile {
  std::string Path;   // the folder joined with the load file, "." and ".." steps resolved
  std::string Bytes;  // the whole file
};

// The load file read from `folder` through files::ReadFileInFolder (local, links kept inside
// the folder, a regular file, at most files::kMaxFileBytes). A leading separator does not make
// the name absolute: it is still taken inside the folder. The error's text is the reason, for
// L1204: the reader's ("it leads outside the scenario's folder", "not a regular file", "larger
// than 256 MiB", "no such file or directory"), "the scenario has no folder to read it from",
// or "the file is empty".
Result<LoadedFile> ReadLoadFile(std::string_view load_file, std::string_view folder);

}  // namespace ot::seedfile
