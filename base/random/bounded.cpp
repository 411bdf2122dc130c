#include "base/random/bounded.h"

#include <cstdio>
#include <cstdlib>

namespace ot::random {
namespace {

[[noreturn]] void DieOnBadBound(const char* function, long long n) {
  std::fprintf(stderr, "ot::random::%s: bound must be positive, got %lld\n", function, n);
  std::abort();
}

}  // namespace

std::uint64_t Uint64n(Pcg& rng, std::uint64_t n) {
  if (n == 0) DieOnBadBound("Uint64n", 0);
  if ((n & (n - 1)) == 0) return rng.Uint64() & (n - 1);

  internal::Wide product = internal::MultiplyWide(rng.Uint64(), n);
  if (product.lo < n) {
    // Low halves below (2^64 - n) mod n belong to the partial, over-represented band.
    std::uint64_t threshold = (0 - n) % n;
    while (product.lo < threshold) product = internal::MultiplyWide(rng.Uint64(), n);
  }
  return product.hi;
}

std::int64_t Int64n(Pcg& rng, std::int64_t n) {
  if (n <= 0) DieOnBadBound("Int64n", n);
  return static_cast<std::int64_t>(Uint64n(rng, static_cast<std::uint64_t>(n)));
}

int IntN(Pcg& rng, int n) {
  if (n <= 0) DieOnBadBound("IntN", n);
  return static_cast<int>(Uint64n(rng, static_cast<std::uint64_t>(n)));
}

}  // namespace ot::random
