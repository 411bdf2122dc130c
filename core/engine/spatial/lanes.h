// Whether the processor runs the loops built for AVX2 with fused multiply-add (four 64-bit
// lanes), for the layer loops that keep a plain build beside a wide one:
//
//   if (WideLanes()) RunWide(...); else Run(...);
//
// Asked once, when first called, rather than by the loader: a sanitizer's runtime is not ready
// while the loader resolves symbols. False off x86. Safe from any thread.
#pragma once

namespace ot::spatialalgo {

bool WideLanes();

}  // namespace ot::spatialalgo
