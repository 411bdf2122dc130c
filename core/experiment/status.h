// What an experiment is doing, as its callers see it.
#pragma once

#include <string_view>

#include "base/errors/error.h"

namespace ot::experiment {

enum class Status : int {
  kReady = 0,    // idle; the last run (if any) ended at rest
  kRunning = 1,  // a run, checkpoint, copy or close holds or awaits the facade's write lock
  kError = 2,    // idle; the last run's engine or dataset step failed
};

// "ready", "running", "error".
std::string_view String(Status status);
// Exactly one of the three words; otherwise "unknown experiment status %q".
Result<Status> ParseStatus(std::string_view text);

}  // namespace ot::experiment
