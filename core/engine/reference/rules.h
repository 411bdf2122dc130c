// The environment's own changes: the layer initialisers, evaluated once before the first turn,
// and the rules due at the close of a turn (diffuse, decay, set and add), applied one after
// another in authored order.
#pragma once

#include <cstdint>

#include "base/random/pcg.h"
#include "core/engine/model/config.h"
#include "core/engine/reference/environment.h"

namespace ot::reference {

// Every layer with an initialiser takes its value in every cell, in layer order, drawing from
// `rng` (the run's initialiser stream).
void InitialiseLayers(const model::Config& cfg, World& world, random::Pcg& rng);

// Applies the rules due at `turn`, drawing from `rng` (the rules partition's generator).
void ApplyRules(const model::Config& cfg, World& world, int64_t turn, random::Pcg& rng);

}  // namespace ot::reference
