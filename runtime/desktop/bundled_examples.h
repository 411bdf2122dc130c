// The example scenarios shipped with the application: their fingerprint and their installer.
//
//   OT_ASSIGN_OR_RETURN(desktop::BundledExamples examples, desktop::ReadBundledExamples(settings.Examples));
//   if (examples.Install) OT_RETURN_IF_ERROR(examples.Install(data_dir + "/local/published"));
//
// The local lab compares the fingerprint with the one it stored at the last install to know
// whether the examples changed. Both the fingerprint and the copy refuse a symbolic link or any
// entry that is neither folder nor regular file, so a tree the installer cannot copy never
// counts as the examples.
#pragma once

#include <functional>
#include <string>

#include "base/errors/error.h"

namespace ot::desktop {

struct BundledExamples {
  std::string Fingerprint{};                                        // empty: no examples
  std::function<Status(const std::string& destination)> Install{};  // absent: no examples
};

// No folder (the empty text): no fingerprint, no installer. Otherwise TreeFingerprint of the
// folder, failing with "fingerprinting the bundled examples: %w", and an installer that copies
// the whole folder into the destination (folders created, regular files copied; anything else
// fails with "copying %q: not a regular file (%s)").
Result<BundledExamples> ReadBundledExamples(const std::string& folder);

}  // namespace ot::desktop
