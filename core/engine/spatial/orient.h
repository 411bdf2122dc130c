// Turning and thinning a topology at the start of a run.
//
//   random::Pcg rng(run_seed, kOrientStream);
//   std::shared_ptr<const spatial::Environment> run_env = Oriented(compiled_env, rng);
//
// The compiled environment and its graph are never changed: a turned or thinned graph is new,
// linked, and placed in a new environment that belongs to the run. The generator is the run's
// own, so the orientation depends only on the run's seed; it is used by this call only.
#pragma once

#include <memory>

#include "base/random/pcg.h"
#include "core/engine/model/spatial/environment.h"

namespace ot::spatialalgo {

// The environment a run works on. Unchanged (the same pointer) without a graph, or when the
// graph neither turns nor thins its edges. With RandomDirection each edge, in edge order, takes
// one 64-bit draw and is reversed when its lowest bit is 1. Otherwise, with IndependentLinks,
// each edge takes one draw and survives when (its low 53 bits) x 2^-53 < LinkChance. The new
// graph is linked and carried into a new environment as Environment::OnGraph does.
std::shared_ptr<const spatial::Environment> Oriented(std::shared_ptr<const spatial::Environment> env, random::Pcg& rng);

}  // namespace ot::spatialalgo
