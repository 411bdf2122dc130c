/*
 * Fingerprints an examples folder and pairs the result with a deferred copy of it; nothing is
 * copied until Install is called.
 */
#include "runtime/desktop/bundled_examples.h"

#include "base/printfmt/printfmt.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "runtime/desktop/tree_fingerprint.h"

namespace ot::desktop {

Result<BundledExamples> ReadBundledExamples(const std::string& folder) {
  if (folder.empty()) return BundledExamples{};
  Result<std::string> print = TreeFingerprint(folder);
  if (!print.ok()) return Fail(printfmt::Errorf("fingerprinting the bundled examples: %w", print.error()));
  // The lambda holds its own copy of the path, so Install may run after the caller's string is
  // gone.
  return BundledExamples{.Fingerprint = std::move(*print), .Install = [folder](const std::string& destination) {
                           return fsutil::CopyTree(folder, destination);
                         }};
}

}  // namespace ot::desktop
