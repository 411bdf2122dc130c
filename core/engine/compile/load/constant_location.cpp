/*
 * Tests whether a location expression that evaluates to a constant falls outside the environment's
 * grid, and words the message if it does.
 */
#include "core/engine/compile/load/constant_location.h"

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/constant.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/location_id.h"

namespace ot::load {

std::optional<std::string> OffTheGrid(const model::ExprProgram& program, const model::Config* cfg) {
  const spatial::Environment* env = cfg != nullptr ? cfg->Environment.get() : nullptr;
  if (env == nullptr || env->Graph != nullptr) return std::nullopt;
  const std::optional<model::ExprValue> value = calc::Constant(&program);
  if (!value || value->Float) return std::nullopt;
  const spatial::LocationID at(value->I);
  // Placed is asked first: the unplaced location names no cell either, and without this test it
  // would be reported as off the grid.
  if (!at.Placed() || env->Index(at).has_value()) return std::nullopt;
  return printfmt::Sprintf("gives location %s, which names no cell of the %dx%d grid", at.String(), env->Rows, env->Cols);
}

}  // namespace ot::load
