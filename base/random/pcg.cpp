/*
 * Sets the starting 128-bit state directly, with no warm-up step.
 */
#include "base/random/pcg.h"

namespace ot::random {

Pcg::Pcg(std::uint64_t seed, std::uint64_t stream) : hi_(seed), lo_(stream) {}

}  // namespace ot::random
