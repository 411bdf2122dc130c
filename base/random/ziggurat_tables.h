// The ziggurat's strip tables, fixed literals (see ziggurat_tables.cpp).
//
// For strip i: K is the acceptance bound for a 32-bit magnitude (x accepted outright when
// |j| < K[i]), W scales a magnitude to x, and F is the density at the strip's edge.
// Built once from the Marsaglia–Tsang recurrence; they never change, since every pinned
// deviate depends on them. Constant-initialized, so safe to read from any thread at any time.
#pragma once

#include <array>
#include <cstdint>

namespace ot::random {

// Normal: 128 strips, tail start r = 3.442619855899, strip area 9.91256303526217e-3.
inline constexpr double kNormalR = 3.442619855899;
inline constexpr double kNormalStripArea = 9.91256303526217e-3;
extern const std::array<std::uint32_t, 128> kNormalK;
extern const std::array<float, 128> kNormalW;
extern const std::array<float, 128> kNormalF;

// Exponential: 256 strips, tail start r = 7.69711747013104972, strip area 3.949659822581572e-3.
inline constexpr double kExpR = 7.69711747013104972;
inline constexpr double kExpStripArea = 3.949659822581572e-3;
extern const std::array<std::uint32_t, 256> kExpK;
extern const std::array<float, 256> kExpW;
extern const std::array<float, 256> kExpF;

}  // namespace ot::random
