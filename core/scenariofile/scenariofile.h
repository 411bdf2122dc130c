// Finds the scenario file of a folder: the one YAML file whose top-level `type` is
// ostrel_scenario.
//
//   OT_ASSIGN_OR_RETURN(std::string path, scenariofile::FindConfig("/labs/farm"));
//   // "/labs/farm/farm.yaml"; none: Is(error, scenariofile::ErrNotExist)
//
// Only the folder's own regular files count (subfolders and links are skipped), in name order;
// a YAML file that declares another type, or that is broken and has no "type: ostrel_scenario"
// line, is skipped. Keeps no state; reads the file system only.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::scenariofile {

// The standard failure of a missing file, wrapped when a folder holds no scenario file.
inline constexpr Sentinel ErrNotExist{"file does not exist"};

// The tag a scenario file gives as its top-level `type`.
inline constexpr std::string_view kScenarioType = "ostrel_scenario";

// The path of the folder's one scenario file. Fails when the folder cannot be listed or a YAML
// file in it cannot be read (those failures unchanged), with "scenario directory %q declares
// more than one scenario config (%s and %s)" for two, and "no scenario config in %q: %w"
// (wrapping ErrNotExist) for none.
Result<std::string> FindConfig(const std::string& folder);

// Whether the file declares a scenario: its YAML's top-level `type`, trimmed, is the tag; when
// the file is no valid YAML, whether a line reads "type:", blanks or tabs, the tag, blanks or
// tabs and an optional "#" comment, starting at the line's very start. A read failure is returned.
Result<bool> DeclaresScenario(const std::string& path);

// The name, in lower case, ends in ".yaml" or ".yml".
bool IsYAMLName(std::string_view name);

}  // namespace ot::scenariofile
