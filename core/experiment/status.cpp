/*
 * Maps each status to its word and back, the parser trying the printer's own words so that both
 * directions share one table.
 */
#include "core/experiment/status.h"

#include "base/printfmt/printfmt.h"

namespace ot::experiment {

std::string_view String(Status status) {
  switch (status) {
    case Status::kReady:
      return "ready";
    case Status::kRunning:
      return "running";
    case Status::kError:
      return "error";
  }
  // Reached by a value outside the enum, such as one cast from 7.
  return "unknown";
}

Result<Status> ParseStatus(std::string_view text) {
  for (Status s : {Status::kReady, Status::kRunning, Status::kError}) {
    if (text == String(s)) return s;
  }
  return Fail(printfmt::Sprintf("unknown experiment status %q", text));
}

}  // namespace ot::experiment
