// Where a machine's seed file lies, resolved safely inside the scenario's folder.
//
//   ResolveLoadFile("herd.csv", "/labs/farm");      // "/labs/farm/herd.csv" when it is a file
//   ResolveLoadFile("../secret.csv", "/labs/farm"); // none: above the folder
//
// Seeding and the fingerprint both resolve through this, so a seed file enters the fingerprint
// exactly when seeding can read it. Thread-safe; it only inspects the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ot::seedfile {

// The folder joined with the load file, "." and ".." steps resolved. A leading separator does
// not make it absolute: it is still taken inside the folder. None when the load file or the
// folder is empty, when the name holds a NUL byte or climbs above the folder, or when the path
// is not a regular file with at least one byte.
std::optional<std::filesystem::path> ResolveLoadFile(std::string_view load_file, std::string_view folder);

}  // namespace ot::seedfile
