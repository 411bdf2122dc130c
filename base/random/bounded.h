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
namespace internal {

// Prints the bad bound to stderr and aborts.
[[noreturn]] void DieOnBadBound(const char* function, long long n);

// The accepted draw and the generator's position after it.
struct Redrawn {
  std::uint64_t value;
  Pcg rng;
};

// The rest of a draw whose first product's low half fell below n: redraws while the low half
// lies in the over-represented band, and returns the high half of the accepted product. The
// generator goes in and comes back by value, so a caller's generator never has its address
// taken and the compiler may keep its state in registers across a loop of draws.
Redrawn FinishBiasedDraw(Pcg rng, std::uint64_t n, Wide product);

}  // namespace internal

// Uniform in [0, n), n > 0. A power-of-two n masks one draw; any other n takes the high half
// of the 128-bit product draw * n, redrawing while the low half falls in the biased zone.
// Inline, as Pcg::Uint64 is: the turn's shuffle draws once per entry; the rare redraw and the
// bad bound stay out of line.
inline std::uint64_t Uint64n(Pcg& rng, std::uint64_t n) {
  if (n == 0) [[unlikely]]
    internal::DieOnBadBound("Uint64n", 0);
  if ((n & (n - 1)) == 0) return rng.Uint64() & (n - 1);
  const internal::Wide product = internal::MultiplyWide(rng.Uint64(), n);
  // Only a low half below n can lie in the biased band, which is narrower than n.
  if (product.lo < n) [[unlikely]] {
    const internal::Redrawn redrawn = internal::FinishBiasedDraw(rng, n, product);
    rng = redrawn.rng;
    return redrawn.value;
  }
  return product.hi;
}

// Uniform in [0, n), n > 0; the same draws as Uint64n.
inline std::int64_t Int64n(Pcg& rng, std::int64_t n) {
  if (n <= 0) [[unlikely]]
    internal::DieOnBadBound("Int64n", n);
  return static_cast<std::int64_t>(Uint64n(rng, static_cast<std::uint64_t>(n)));
}

// Uniform in [0, n), n > 0; the same draws as Uint64n.
inline int IntN(Pcg& rng, int n) {
  if (n <= 0) [[unlikely]]
    internal::DieOnBadBound("IntN", n);
  return static_cast<int>(Uint64n(rng, static_cast<std::uint64_t>(n)));
}

}  // namespace ot::random
