/*
 * Builds the limit refusal so that one error answers both a check for the sentinel and a request
 * for the limit.
 */
#include "manage/laboratory/runtime/runtime.h"

#include <fmt/format.h>

namespace ot::labruntime {

std::string LimitError::Error() const {
  return fmt::format("experiment limit reached: at most {} experiments may be live at once", Max);
}

ot::Error LimitReached(int max) {
  return ot::Error::TypedWrapping(LimitError{max}, ot::Error::From(ErrExperimentLimit), "*runtime.LimitError");
}

}  // namespace ot::labruntime
