/*
 * Finds a folder's config file, or the path a new one should get, by trying the declared config,
 * then the marker, then a default name.
 */
#include "manage/laboratory/scenario/config_files.h"

#include "base/files/read_file.h"
#include "base/gofmt/gofmt.h"
#include "core/ostrel/ostrel.h"
#include "core/scenariofile/scenariofile.h"
#include "manage/laboratory/scenario/package_dir.h"

namespace ot::labscenario {

Result<std::string> RecordedConfig(const std::string& folder) {
  OT_ASSIGN_OR_RETURN(PackageDir dir, PackageDir::Open(folder));
  OT_ASSIGN_OR_RETURN(std::optional<std::string> marker, dir.Read(kConfigMarker));
  if (!marker) {
    return Fail(Error::WithCause("open " + folder + "/" + std::string(kConfigMarker) + ": no such file or directory",
                                 Error::From(files::ErrMissing)));
  }
  OT_RETURN_IF_ERROR(ostrel::ArtifactStem(*marker, ""));
  return folder + "/" + *marker;
}

Result<std::string> ConfigTarget(const std::string& folder, const std::string& name) {
  auto found = scenariofile::FindConfig(folder);
  if (found) return *found;
  // Only "not there" moves on to the next choice; other errors are returned and not hidden behind
  // a default name.
  if (!Is(found.error(), scenariofile::ErrNotExist)) return Fail(found.error());
  auto recorded = RecordedConfig(folder);
  if (recorded) return *recorded;
  if (!Is(recorded.error(), files::ErrMissing)) return Fail(recorded.error());
  // The name is checked only when it is used: with a declared or recorded config it plays no part.
  OT_RETURN_IF_ERROR(ostrel::ArtifactStem("", name));
  return folder + "/" + name + ".yaml";
}

}  // namespace ot::labscenario
