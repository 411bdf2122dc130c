#include "base/random/bounded.h"

#include <cstdio>
#include <cstdlib>

namespace ot::random::internal {

void DieOnBadBound(const char* function, long long n) {
  std::fprintf(stderr, "ot::random::%s: bound must be positive, got %lld\n", function, n);
  std::abort();
}

Redrawn FinishBiasedDraw(Pcg rng, std::uint64_t n, Wide product) {
  // Low halves below (2^64 - n) mod n belong to the partial, over-represented band.
  const std::uint64_t threshold = (0 - n) % n;
  while (product.lo < threshold) product = MultiplyWide(rng.Uint64(), n);
  return {product.hi, rng};
}

}  // namespace ot::random::internal
