// The one config file of a scenario package folder: which file it is, what a new one is called,
// how it is replaced in place, and how superseded configs are cleared away.
//
//   OT_ASSIGN_OR_RETURN(std::string yaml, labscenariofile::SetName(text, "Demo"));
//   OT_RETURN_IF_ERROR(labscenariofile::Rewrite(folder, yaml, "Demo"));
//   // folder/Demo.yaml (or the folder's existing config), and ".scenario-config" naming it
//
// A config is a regular file directly in the folder whose name ends in ".yaml" or ".yml" (any
// case) and whose text declares the scenario type; links are never configs, so a link cannot
// lead the rewrite to a file outside the folder. The marker ".scenario-config" holds the config's
// base name byte for byte (no line break), so the config stays known when its type line broke.
// Plain functions over the file system; nothing is logged, every failure is returned. Calls on
// one folder from two threads at once are not coordinated here (the scenario service serialises
// them).
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::labscenariofile {

// The marker file naming the config.
inline constexpr std::string_view kMarkerFile = ".scenario-config";

// The YAML with every first-column `name:` line replaced by `name: <name>` (the name encoded as a
// YAML scalar, quoted only where needed); every other byte stays. Fails with "config has no
// top-level name field" when no such line exists, and when the result does not read back with
// `name` as its top-level name (a folded or next-line name would leave its continuation behind).
Result<std::string> SetName(std::string_view config_yaml, std::string_view name);

// Replaces the folder's config with `config_yaml`: the target is ConfigTarget(dir, name); the
// marker is written atomically, then the config through a visible temporary file
// "config-*.yaml.tmp" in the folder (written, synced, closed, 0644, renamed over the target, the
// folder synced), and the other configs are pruned. The temporary file never survives a call.
// Not transactional: after a failure the marker may already name the target.
Status Rewrite(const std::string& dir, std::string_view config_yaml, std::string_view name);

// The config named by the marker (whether that file exists does not matter). A missing marker
// fails with the read's not-exist error (Is(err, files::ErrMissing)); a marker that is no safe
// YAML file name fails with the artifact-stem errors.
Result<std::string> RecordedConfig(const std::string& dir);

// Where the folder's config is written: the config found, else the one the marker names, else
// dir/<name>.yaml (name passing the artifact-stem rule). A second config found fails with
// FindConfig's error; not-exist failures of the first two steps fall through.
Result<std::string> ConfigTarget(const std::string& dir, std::string_view name);

// The folder's one config (FindConfig of core/scenariofile): none wraps the not-exist error
// (IsNotExist), two fail with "scenario directory %q declares more than one scenario config
// (%s and %s)".
Result<std::string> FindConfig(const std::string& dir);

// Whether the file declares the scenario type tag.
Result<bool> DeclaresScenario(const std::string& path);

// Removes every config of the folder other than `keep` (which must exist). An entry that is
// `keep` under another spelling (a case-insensitive volume) is renamed to keep's name. YAML
// files that declare no scenario, folders and links stay.
Status PruneOtherConfigs(const std::string& dir, const std::string& keep);

// The name ends in ".yaml" or ".yml", without regard to case.
bool IsYAMLName(std::string_view name);

// A not-exist failure of this package's lookups: a missing file, marker or config.
bool IsNotExist(const Error& err);

}  // namespace ot::labscenariofile
