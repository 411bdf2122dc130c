// Uniform floating-point draws.
//
// Thread safety: as the Pcg passed in (one thread at a time per generator).
#pragma once

#include "base/random/pcg.h"

namespace ot::random {

// A double uniform in [0, 1): the low 53 bits of one Uint64() scaled by 2^-53.
// Never returns 1; returns exactly 0 with probability 2^-53.
double Float64(Pcg& rng);

}  // namespace ot::random
