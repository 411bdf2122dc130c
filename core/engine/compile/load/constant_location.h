// Load-time check of a location expression that needs nothing from the entity, a draw or the
// run: whether the location it gives lies on the scenario's grid.
//
//   OffTheGrid(program_of("located_at(4, 0)"), cfg);   // "gives location 4:0, which names no cell of the 4x5 grid"
//   OffTheGrid(program_of("located_at(r, 0)"), cfg);   // nullopt: reads a field, left to the run
#pragma once

#include <optional>
#include <string>

#include "core/engine/model/config.h"
#include "core/engine/model/expr.h"

namespace ot::load {

// Why the constant location of `program` names no cell of the grid of `cfg`'s environment;
// nullopt for a program that is no constant, gives the unplaced location or a cell of the grid,
// and for a scenario without a grid. On a topology a constant node is resolved, and so checked,
// by its id as the expression compiles.
std::optional<std::string> OffTheGrid(const model::ExprProgram& program, const model::Config* cfg);

}  // namespace ot::load
