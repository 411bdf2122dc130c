#include "core/engine/spatial/orient.h"

#include <cstdint>

#include "base/random/uniform.h"
#include "core/engine/spatial/links.h"

namespace ot::spatialalgo {

std::shared_ptr<const spatial::Environment> Oriented(std::shared_ptr<const spatial::Environment> env,
                                                     random::Pcg& rng) {
  if (env == nullptr || env->Graph == nullptr) return env;
  const spatial::Graph& graph = *env->Graph;
  std::unique_ptr<spatial::Graph> changed;
  // The predicates are called once per edge in edge order, so each edge takes its draw in turn.
  if (graph.RandomDirection) {
    changed = graph.Oriented([&](int64_t) { return (rng.Uint64() & 1) == 1; });
  } else if (graph.IndependentLinks) {
    const double chance = graph.LinkChance;
    changed = graph.Kept([&](int64_t) { return random::Float64(rng) < chance; });
  } else {
    return env;
  }
  Link(*changed);
  return env->OnGraph(std::move(changed));
}

}  // namespace ot::spatialalgo
