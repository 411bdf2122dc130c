// Unbiased integers in [0, n).
//
// A bound n <= 0 (or 0 for Uint64n) is a programming error: the process prints the bound to
// stderr and aborts, since there is no value to return and a silent one would hide the bug.
//
// The number of Uint64() draws per result is 1 except for a rare rejection (the multiply
// method's bias correction); the exact sequence of draws is part of the contract.
//
// Thread safety: as the Pcg passed in (one thread at a time per generator).
#pragma once

#include <cstdint>

#include "base/random/pcg.h"

namespace ot::random {

// Uniform in [0, n), n > 0. A power-of-two n masks one draw; any other n takes the high half
// of the 128-bit product draw * n, redrawing while the low half falls in the biased zone.
std::uint64_t Uint64n(Pcg& rng, std::uint64_t n);

// Uniform in [0, n), n > 0; the same draws as Uint64n.
std::int64_t Int64n(Pcg& rng, std::int64_t n);

// Uniform in [0, n), n > 0; the same draws as Uint64n.
int IntN(Pcg& rng, int n);

}  // namespace ot::random
