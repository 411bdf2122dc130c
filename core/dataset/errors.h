// Failures of the dataset layer that callers recognise by identity (compare with ot::Is).
#pragma once

#include "base/errors/error.h"

namespace ot::dataset {

// Returned by every operation on a dataset handle or its writer queue after close.
inline constexpr Sentinel ErrClosed{"dataset: closed"};

}  // namespace ot::dataset
