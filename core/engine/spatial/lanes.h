// Whether the processor runs the loops built for AVX2 with fused multiply-add (four 64-bit
// lanes), for the layer loops that keep a plain build beside a wide one:
//
//   if (WideLanes()) RunWide(...); else Run(...);
//
// Asked once, when first called, rather than by the loader: a sanitizer's runtime is not ready
// while the loader resolves symbols. False off x86. Safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ot::spatialalgo {

bool WideLanes();

// The shift of each bit of a 64-bit word, for the wide loops that spread a word's bits into
// 64 words or pack them back: read from this table, four bits' shifts are one load, where
// counting them up takes an add of its own for every four bits.
inline constexpr std::array<uint64_t, 64> kBitShifts = [] {
  std::array<uint64_t, 64> shifts{};
  for (size_t j = 0; j < shifts.size(); ++j) shifts[j] = j;
  return shifts;
}();

}  // namespace ot::spatialalgo
