// Access: what expressions carry to reach the world and a path-search scratch.
//
//   Access access{.World = world.get(), .Search = &partition_search};
//
// A plain pair of pointers; the world is null when the scenario has no environment.
#pragma once

#include "core/engine/runtime/space/search.h"
#include "core/engine/runtime/space/world.h"

namespace ot::space {

struct Access {
  const space::World* World = nullptr;
  space::Search* Search = nullptr;
};

}  // namespace ot::space
