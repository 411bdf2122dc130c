/*
 * Builds the lifecycle conflict error, recognises it again, and renders a failed compile as text.
 */
#include "manage/laboratory/experiment/errors.h"

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"

namespace ot::labexperiment {

ot::Error ErrStatusConflict() {
  return ot::Error::TypedWrapping(StatusConflict{}, ot::Error::From(models::ErrStatusConflict));
}

bool IsStatusConflict(const ot::Error& err) { return ot::As<StatusConflict>(err) != nullptr; }

std::string ValidationError::Error() const {
  if (Issues.empty()) return "config validation failed";
  std::string joined;
  for (const auto& issue : Issues) {
    // The first issue gets its indent from the format string, later ones from this separator, so a
    // and b each end up on an indented line.
    if (!joined.empty()) joined += "\n  ";
    joined += issue.String();
  }
  return printfmt::Sprintf("config validation failed with %d issue(s):\n  %s", static_cast<int64_t>(Issues.size()),
                        joined);
}

}  // namespace ot::labexperiment
