// The staging folders of materialisation and the writes into them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "manage/laboratory/content/content.h"

namespace ot::content::internal {

// A new folder "<prefix>XXXXXX" in the system's temporary folder.
Result<std::string> MakeStaging(std::string_view prefix);
// Removes the staging (RemoveOrWarn); logs its own failure only.
void RemoveStaging(const std::string& dir);
// A clean-up that removes `dir` once, however often it is called; empty `dir` does nothing.
std::function<void()> CleanupOf(std::string dir);

// Writes `bytes` to the folder's config target for `cfg`'s name (plain write, 0644), prunes the
// other configs and returns the config with its source file name set to the target's.
Result<std::shared_ptr<const model::Config>> WriteConfig(const std::string& dir,
                                                         const std::shared_ptr<const model::Config>& cfg,
                                                         std::string_view bytes);
// Writes one package file under `root` (parents 0755, the file 0644, replacing an earlier one).
Status WritePackageFile(const std::string& root, const PackageFile& file);
// Writes `bytes` to `path` in place with mode 0644.
Status WritePlainFile(const std::string& path, std::string_view bytes);

// The compile of the folder's config (or the file itself) as a directory source.
Result<Validated> ValidateDirectory(const std::string& path);

}  // namespace ot::content::internal
