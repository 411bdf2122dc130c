// Catalog fields drawn when an entity is created: each field drawn at random from a catalog
// takes the index of one of its entries, one draw per field in field order after the
// taxonomies' draws; each field of a catalog attribute then takes that attribute of the entry
// its catalog's last drawn field took, and keeps its initial value when no field draws from
// that catalog.
#pragma once

#include <string>

#include "base/random/pcg.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dimension.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

// A text attribute's value joins `dims`, the texts of the partition's dimension cells.
void DrawCatalogs(const model::Config& cfg, const model::StateMachine& m, Entity& e, random::Pcg& rng,
                  model::DimensionRegistry& dims);

}  // namespace ot::reference
