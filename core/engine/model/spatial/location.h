// Location: a place read from text before it is placed in an environment, and placing it.
//
//   ParseLocation("3:4");                 // GridCoord{3, 4}
//   ParseLocation("gate");                // Marker{"gate"}
//   Locate(&env, ParseLocation("3:4"));   // the LocationID, or an error when off the grid
//   Locate(nullptr, GridCoord{3, 4});     // the LocationID, unchecked
//   Unplaceable(&env, LocationID(7));     // why no entity can stand there, or nullopt
//
// Pure functions over read-only environments; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/errors/error.h"
#include "core/engine/model/spatial/location_id.h"

namespace ot::spatial {

class Environment;

// A named marker of the map.
struct Marker {
  std::string Name{};
  bool operator==(const Marker&) const = default;
};

// A row and column as written; not yet checked against any range.
struct GridCoord {
  int64_t Row = 0;
  int64_t Col = 0;
  bool operator==(const GridCoord&) const = default;
};

// A place as read from text; monostate for no location at all.
using Location = std::variant<std::monostate, Marker, GridCoord>;

// GridCoord when the text is two base-10 signed 64-bit integers (optional sign, digits, nothing
// else) around its first ":"; otherwise Marker with the whole text.
Location ParseLocation(std::string_view text);

// Places a location in `env` (null when the scenario has no environment). A grid coordinate
// must lie in the coordinate range; with an environment it must also pass env->Index. A
// marker needs an environment that declares it. Errors:
//   "location %d:%d is outside the coordinate range"
//   "location %d:%d is outside the %d×%d grid"
//   "marker %q needs an environment: declaration"
//   "unknown marker %q (not a marker of the map, nor row:col)"
//   "unsupported location %T" (no location)
Result<LocationID> Locate(const Environment* env, const Location& location);

// Why an entity cannot stand at `at` in `env` (null when the scenario has no environment):
//   "location 3:0 names no cell of the 3x2 grid"
//   "location 7 names no node of the topology (5 nodes)"
//   "location 3:0, but the scenario has no environment"
// nullopt for the unplaced location and for a location env indexes.
std::optional<std::string> Unplaceable(const Environment* env, LocationID at);

}  // namespace ot::spatial
