#include "base/random/ziggurat.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/random/uniform.h"
#include "base/random/ziggurat_tables.h"

namespace ot::random {

double NormFloat64(Pcg& rng) {
  while (true) {
    std::uint64_t u = rng.Uint64();
    auto j = static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    auto i = static_cast<std::size_t>((u >> 32) & 0x7F);
    double x = static_cast<double>(j) * static_cast<double>(kNormalW[i]);
    // |j| as unsigned, so that INT32_MIN becomes 2^31 instead of overflowing.
    std::uint32_t magnitude = j < 0 ? 0u - static_cast<std::uint32_t>(j) : static_cast<std::uint32_t>(j);
    if (magnitude < kNormalK[i]) return x;  // inside the strip's rectangle

    if (i == 0) {
      // Base strip: sample the tail beyond r (Marsaglia's tail method).
      while (true) {
        x = -std::log(Float64(rng)) * (1.0 / kNormalR);
        double y = -std::log(Float64(rng));
        if (y + y >= x * x) break;
      }
      return j > 0 ? kNormalR + x : -kNormalR - x;
    }
    // Wedge between the rectangle and the curve: accept under the density.
    float edge = kNormalF[i] + static_cast<float>(Float64(rng)) * (kNormalF[i - 1] - kNormalF[i]);
    if (edge < static_cast<float>(std::exp(-0.5 * x * x))) return x;
  }
}

double ExpFloat64(Pcg& rng) {
  while (true) {
    std::uint64_t u = rng.Uint64();
    auto j = static_cast<std::uint32_t>(u);
    auto i = static_cast<std::size_t>(static_cast<std::uint8_t>(u >> 32));
    double x = static_cast<double>(j) * static_cast<double>(kExpW[i]);
    if (j < kExpK[i]) return x;  // inside the strip's rectangle

    // Base strip: the exponential tail beyond r is r plus a fresh exponential.
    if (i == 0) return kExpR - std::log(Float64(rng));
    float edge = kExpF[i] + static_cast<float>(Float64(rng)) * (kExpF[i - 1] - kExpF[i]);
    if (edge < static_cast<float>(std::exp(-x))) return x;
  }
}

}  // namespace ot::random
