// Refusing keys that belong to the other type of environment: a grid refuses the topology's
// keys and a topology the grid's, each with a hint at what to write instead.
//
//   RefuseKeys("topology", "grid2d", {{"directed", "a grid is sized by size: or map:", block.Directed}});
//   // R1820 at environment.directed: "directed: belongs to a type: topology environment, and
//   // this one is type: grid2d; a grid is sized by size: or map:"
//
// A pure function.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/errors/error.h"

namespace ot::environment {

// One key of the other type, and whether the authored block gives it.
struct ForeignKey {
  std::string_view Key;
  std::string_view Hint;
  bool Present = false;
};

// R1820 for every present key, in list order, at environment.<key>; none when no key is present.
Status RefuseKeys(std::string_view belongs_to, std::string_view this_type, std::span<const ForeignKey> keys);

}  // namespace ot::environment
