// The scenario file of a package folder beyond the folder's one declared config: the file the
// marker ".scenario-config" names, and where a config of the folder is written.
//
//   OT_ASSIGN_OR_RETURN(std::string target, ConfigTarget("/labs/acme/dev/herd", "herd"));
//
// The marker is outside input: its whole content must be one plain file name ending in ".yaml"
// or ".yml", read without following a link. Reads the file system only; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::labscenario {

inline constexpr std::string_view kConfigMarker = ".scenario-config";

// The folder joined with the marker's file name; a missing marker wraps files::ErrMissing.
Result<std::string> RecordedConfig(const std::string& folder);
// The folder's config, else the recorded one, else `name` + ".yaml" (name a plain file stem).
Result<std::string> ConfigTarget(const std::string& folder, const std::string& name);

}  // namespace ot::labscenario
