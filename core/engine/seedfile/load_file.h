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

// The load file read from `folder` through files::ReadFileInFolder (local, no link followed,
// a regular file, at most files::kMaxFileBytes). A leading separator does not make
// the name absolute: it is still taken inside the folder. The error's text is the reason, for
// L1204: "no readable seed file" when there is no file to read (no folder, a missing file, a
// folder, an empty file), else the reader's refusal ("it leads outside the scenario's folder",
// "not a regular file" for a FIFO or device, "larger than 256 MiB", ...).
Result<LoadedFile> ReadLoadFile(std::string_view load_file, std::string_view folder);

}  // namespace ot::seedfile
