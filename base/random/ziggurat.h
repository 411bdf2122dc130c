// Normal and exponential deviates by the Marsaglia–Tsang ziggurat method.
//
// Each call loops until a candidate is accepted, so the number of Uint64() draws per deviate
// varies (usually one; the tail and wedge fallbacks take more). Which draws are consumed, and
// how, is fixed: together with the literal tables in ziggurat_tables.cpp it is part of the
// repeatability contract. The fallbacks call std::log and std::exp, so results are bit for bit
// only on one C math library.
//
// Thread safety: as the Pcg passed in (one thread at a time per generator).
#pragma once

#include "base/random/pcg.h"

namespace ot::random {

// A standard normal deviate (mean 0, variance 1); 128 strips on 32-bit signed magnitudes.
double NormFloat64(Pcg& rng);

// A standard exponential deviate (rate 1, mean 1); 256 strips on 32-bit magnitudes.
double ExpFloat64(Pcg& rng);

}  // namespace ot::random
