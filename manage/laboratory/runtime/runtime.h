// What the laboratory's residency reports when it is full: the sentinel every limit refusal
// matches, and the typed error that names the limit.
//
//   Error full = labruntime::LimitReached(100);
//   Is(full, labruntime::ErrExperimentLimit);        // true, whatever the limit
//   As<labruntime::LimitError>(full)->Max;            // 100
//
// Plain values; thread-safe.
#pragma once

#include <string>

#include "base/errors/error.h"

namespace ot::labruntime {

// The limit of live experiments was reached; the REST layer answers it with 503.
inline constexpr Sentinel ErrExperimentLimit{"experiment limit reached"};

// The number of experiments that may be live at once, reached.
struct LimitError {
  int Max = 0;
  // "experiment limit reached: at most %d experiments may be live at once"
  std::string Error() const;
};

// A LimitError that matches ErrExperimentLimit.
ot::Error LimitReached(int max);

}  // namespace ot::labruntime
