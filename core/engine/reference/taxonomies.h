// Taxonomy fields drawn when an entity is created: each field named after a taxonomy and drawn
// at random takes the index of a value of that taxonomy, one draw per field in the scenario's
// taxonomy order, from the creating partition's generator.
#pragma once

#include "base/random/pcg.h"
#include "core/engine/model/config.h"
#include "core/engine/model/taxonomy.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

// How a taxonomy's values are drawn: by its own distribution, weights or options, or by the
// value its parent taxonomy drew for the entity (a nested distribution, a lookup, or weights
// keyed by the parent's values, which take the parent's value itself); kNone for the
// strategies the reference does not carry out (a parent-less nesting or lookup).
enum class Strategy { kNone, kDistribution, kNested, kLookup, kKeyedWeights, kWeights, kOptions };
Strategy DrawnBy(const model::TaxonomyDefinition& t);

// Draws every taxonomy field of machine `m` into `e`. A dependent taxonomy's parent must be
// drawn before it, with a case for every parent value (Supports checks).
void DrawTaxonomies(const model::Config& cfg, const model::StateMachine& m, Entity& e, random::Pcg& rng);

}  // namespace ot::reference
