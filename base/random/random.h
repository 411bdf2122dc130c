// Seeded, repeatable random numbers for the simulation.
//
//   ot::random::Pcg rng(/*seed=*/2026, /*stream=*/0);
//   std::uint64_t bits = rng.Uint64();
//   double u = ot::random::Float64(rng);        // uniform in [0, 1)
//   int die = 1 + ot::random::IntN(rng, 6);     // 1..6, unbiased
//   double z = ot::random::NormFloat64(rng);    // standard normal
//   double wait = ot::random::ExpFloat64(rng);  // exponential, mean 1
//
// Every draw is specified exactly (generator step, output function, bounding and ziggurat
// tables), so a run repeats bit for bit from its seed. Generators are values passed to the
// code that draws from them; there is no global generator. Give each independent consumer its
// own stream rather than sharing one generator between threads.
#pragma once

#include "base/random/bounded.h"
#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "base/random/ziggurat.h"
