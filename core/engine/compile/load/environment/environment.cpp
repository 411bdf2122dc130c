#include "core/engine/compile/load/environment/environment.h"

#include "core/engine/compile/load/environment/grid.h"
#include "core/engine/compile/load/environment/topology.h"

namespace ot::environment {

std::pair<std::shared_ptr<const spatial::Environment>, std::optional<Error>> Convert(
    const authoring::RawEnvironment& block, std::span<const std::string> layer_order, std::string_view folder) {
  if (block.Type == "topology") {
    auto env = std::make_shared<spatial::Environment>();
    env->Name = block.Name;
    Status err = ConvertTopology(block, layer_order, *env, folder);
    return {std::move(env), std::move(err)};
  }

  // Any other type, a missing or misspelt one included, is compiled as a grid, which reports it.
  auto env = std::make_shared<spatial::Environment>();
  env->Name = block.Name;
  Status err = ConvertGrid(block, layer_order, *env);
  return {std::move(env), std::move(err)};
}

}  // namespace ot::environment
