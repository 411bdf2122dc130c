// The package's error types: the lifecycle conflict and a scenario file that does not compile.
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/ostrel/ostrel.h"

namespace ot::labexperiment {

// A checkpoint that was found but could not be made the experiment's state; the errors that carry
// it also carry their cause.
inline constexpr Sentinel ErrCheckpointNotLoadable{"this checkpoint cannot be loaded; the experiment is unchanged"};

// Another task moved the row's status first. Its error matches the store's
// models::ErrStatusConflict too, so callers that test for the store's conflict catch this one.
struct StatusConflict {
  std::string Error() const { return "experiment lifecycle changed concurrently"; }
};
ot::Error ErrStatusConflict();
bool IsStatusConflict(const ot::Error& err);

// A deployed or frozen scenario file that does not compile.
struct ValidationError {
  ostrel::IssueList Issues{};
  // "config validation failed", or with issues "config validation failed with %d issue(s):\n  %s",
  // the issues' one-line texts joined by a line feed and two blanks.
  std::string Error() const;
};

}  // namespace ot::labexperiment
