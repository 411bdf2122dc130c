// The grid conversion: a `type: grid2d` environment block into a grid Environment.
//
//   auto env = std::make_shared<spatial::Environment>();
//   Status err = ConvertGrid(block, layer_order, *env);
//   env->Rows, env->Cols;            // from size: or from the map
//   env->Markers.at("den");          // LocationID of the named cell
//
// The steps run in a fixed order (options, size, layers, map, markers, blocked_by) and none
// stops the others: every problem comes back in one joined error, and the Environment is
// filled as far as the block allows. A size problem only switches off painting the map and
// placing named markers. Violations are R1800-R1803, R1810, R1820 and R1822 at config paths
// under `environment`. Pure functions of their arguments; `env` is written in place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/authoring/environment.h"
#include "core/engine/model/spatial/environment.h"

namespace ot::environment {

// The most cells a grid may hold (2^24).
inline constexpr int64_t kMaxGridCells = 16'777'216;

// Converts the block into `env`, which Convert created (Name set, no layers or markers,
// BlockedBy -1). `layer_order` names the block's layers in declared order. Any type but
// "grid2d" is reported and the block is still compiled as a grid.
Status ConvertGrid(const authoring::RawEnvironment& block, std::span<const std::string> layer_order,
                   spatial::Environment& env);

// The rows of a map's grid text: trailing line feeds dropped, then split at each line feed (a
// carriage return stays in its line). An empty text gives one empty row. The views point into
// `grid`.
std::vector<std::string_view> MapLines(std::string_view grid);

// Sets Rows and Cols from the map's rows (when a map is given) or from `size` ([rows, cols];
// nullopt when not given, while an empty list is given and refused), checking that the map is
// rectangular, that size and map agree and the cell limit. Rows and Cols keep the map's measure
// even when they are refused.
Status SizeGrid(const std::optional<std::vector<yaml::Int>>& size,
                const std::optional<std::vector<std::string_view>>& lines, spatial::Environment& env);

// Adds the block's named markers to env.Markers. Only a sized grid places (and range-checks)
// them; the form of every marker is checked either way.
Status DeclareMarkers(const authoring::RawEnvironment& block, spatial::Environment& env, bool sized);

}  // namespace ot::environment
