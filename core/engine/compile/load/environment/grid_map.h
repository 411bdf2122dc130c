// Painting a grid's character map through its legend.
//
//   map:
//     legend:
//       "#": {wall: 1}
//       "N": {marker: nest}
//       ".": {}
//     grid: |
//       #.#
//       .N.
//
// gives env.Legend one entry per valid key in ascending byte order ("#", ".", "N" at positions
// 0, 1, 2), env.MapIndex one position per cell, the layer wall a palette over that index (slot 0
// holds 1, the other slots wall's init) and env.Markers["nest"] at 1:1. Layers no entry sets
// keep their constant init.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/model/authoring/environment.h"
#include "core/engine/model/spatial/environment.h"

namespace ot::environment {

// Resolves block.Map's legend against the declared layers and walks the map's rows (`lines`,
// as MapLines splits them). With `paint` (the grid was sized without error, so every row is
// Cols wide) it also creates env.MapIndex and turns the layers the legend sets into palettes;
// without it, only the legend, the map markers and the characters missing from the legend are
// worked out. Runs once, on an environment whose Legend and Markers are still empty. Every
// problem is an R1802 violation; all of them come back joined.
Status ApplyLegend(const authoring::RawEnvironment& block, std::span<const std::string_view> lines,
                   spatial::Environment& env, bool paint);

}  // namespace ot::environment
