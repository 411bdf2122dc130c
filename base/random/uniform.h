// Uniform floating-point draws.
//
// Thread safety: as the Pcg passed in (one thread at a time per generator).
#pragma once

#include <cstdint>

#include "base/random/pcg.h"

namespace ot::random {

// A double uniform in [0, 1): the low 53 bits of one Uint64() scaled by 2^-53.
// Never returns 1; returns exactly 0 with probability 2^-53. Inline, as Pcg::Uint64 is: it is
// the draw of every probabilistic selection in the turn loop.
inline double Float64(Pcg& rng) {
  constexpr std::uint64_t kLow53 = (std::uint64_t{1} << 53) - 1;
  // Every 53-bit integer is exact as a double, and scaling by a power of two is exact.
  return static_cast<double>(rng.Uint64() & kLow53) * 0x1p-53;
}

}  // namespace ot::random
