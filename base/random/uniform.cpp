#include "base/random/uniform.h"

namespace ot::random {

double Float64(Pcg& rng) {
  constexpr std::uint64_t kLow53 = (std::uint64_t{1} << 53) - 1;
  // Every 53-bit integer is exact as a double, and scaling by a power of two is exact.
  return static_cast<double>(rng.Uint64() & kLow53) * 0x1p-53;
}

}  // namespace ot::random
