/*
 * Turns a grid block into an environment by running one step after another on the same `env`, each
 * with a Status of its own. Later steps read what earlier ones wrote: the torus check needs Rows
 * and Cols, while the legend and blocked_by look names up in LayerIndex. The statuses are only
 * joined at the end, so one compile reports the problems of every step.
 */
#include "core/engine/compile/load/environment/grid.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/errors/error_list.h"
#include "core/engine/compile/load/environment/grid_map.h"
#include "core/engine/compile/load/environment/layers.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/compile/load/environment/type_keys.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::environment {
namespace {

using provenance::ConfigPath;

std::string JoinNames(std::span<const std::string_view> names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// The position of the authored option (its default when empty) among `names`; R1800 and
// position 0 when it names none of them.
template <size_t N>
uint8_t LookUpOption(std::string_view key, const std::string& authored, std::string_view fallback,
                     const std::array<std::string_view, N>& names, ErrorList& errors) {
  const std::string_view wanted = authored.empty() ? fallback : std::string_view(authored);
  const auto found = std::find(names.begin(), names.end(), wanted);
  // The position becomes the enum value through the casts in CheckGridOptions, so each name table
  // must list its names in the order of its enum.
  if (found != names.end()) return static_cast<uint8_t>(found - names.begin());
  errors.Add(
      issue::Violation{ruleEnvUnsupported, ConfigPath::Environment().Property(key), {key, authored, JoinNames(names)}}
          .AsError());
  // Position 0 gives `env` a valid enum value, so the steps after a refused option still have
  // something to work with.
  return 0;
}

Status CheckGridOptions(const authoring::RawEnvironment& block, spatial::Environment& env) {
  ErrorList errors;
  // Convert sends "topology" elsewhere, so what fails here is a missing or unknown type. The
  // message lists both names because either would have been accepted there.
  if (block.Type != "grid2d") {
    static constexpr std::array<std::string_view, 2> kTypes = {"grid2d", "topology"};
    errors.Add(issue::Violation{
        ruleEnvUnsupported, ConfigPath::Environment().Property("type"), {"type", block.Type, JoinNames(kTypes)}}
                   .AsError());
  }
  env.Boundary = static_cast<spatial::Boundary>(
      LookUpOption("boundary", block.Boundary, "bounded", spatial::kBoundaryNames, errors));
  env.Neighbourhood = static_cast<spatial::Neighbourhood>(
      LookUpOption("neighbourhood", block.Neighbourhood, "von_neumann", spatial::kNeighbourhoodNames, errors));
  return errors.Join();
}

// A block that says grid2d but carries topology keys was probably meant as a topology; one
// that names no valid type is reported as such already, so its keys are left alone.
Status CheckTopologyKeys(const authoring::RawEnvironment& block) {
  if (block.Type != "grid2d") return {};
  // A set optional counts as given even when the list in it is empty, whereas an empty weight
  // counts as not given.
  const ForeignKey keys[] = {
      {"directed", "a grid is sized by size: or map:", block.Directed},
      {"nodes", "a grid is sized by size: or map:", block.Nodes.has_value()},
      {"edges", "a grid's cells neighbour by boundary: and neighbourhood:", block.Edges.has_value()},
      {"edge_attributes", "a grid has cells and layers, not edges", block.EdgeAttributes.has_value()},
      {"weight", "every step on a grid costs 1", !block.Weight.empty()},
  };
  return RefuseKeys("topology", "grid2d", keys);
}

// On a torus smaller than 3 in either direction a cell would be its own neighbour.
Status CheckTorusSize(const spatial::Environment& env) {
  if (env.Boundary != spatial::Boundary::kToroidal || (env.Rows >= 3 && env.Cols >= 3)) return {};
  return issue::Violation{ruleEnvTorusSize, ConfigPath::Environment().Property("boundary"), {env.Rows, env.Cols}}
      .AsError();
}

Status ResolveBlockedBy(const authoring::RawEnvironment& block, spatial::Environment& env) {
  if (block.BlockedBy.empty()) return {};
  // Reads LayerIndex, so it has to run after DeclareLayers; before it, each name would look
  // undeclared.
  if (const auto found = env.LayerIndex.find(block.BlockedBy); found != env.LayerIndex.end()) {
    env.BlockedBy = found->second;
    return {};
  }
  // A layer that is authored but failed to declare has been reported already.
  if (block.Layers.contains(block.BlockedBy)) return {};
  return issue::Violation{ruleEnvBlockedBy, ConfigPath::Environment().Property("blocked_by"), {block.BlockedBy}}
      .AsError();
}

}  // namespace

Status ConvertGrid(const authoring::RawEnvironment& block, std::span<const std::string> layer_order,
                   spatial::Environment& env) {
  Status options = CheckGridOptions(block, env);
  Status topology_keys = CheckTopologyKeys(block);

  std::optional<std::vector<std::string_view>> lines;
  // The rows are views into the block's own text, so no copy is made and `block` must outlive
  // `lines`.
  if (block.Map.has_value()) lines = MapLines(block.Map->Grid);
  Status size = SizeGrid(block.Size, lines, env);
  const bool sized = size.ok();
  // Rows and Cols keep a refused measure, so the torus is judged only on a size that passed. A
  // toroidal 2×5 grid is refused, a 3×3 one passes.
  Status torus = sized ? CheckTorusSize(env) : Status();

  // Layers come before the map because the legend resolves its keys against them and takes each
  // palette's starting values from their init.
  Status layers = DeclareLayers(block, layer_order, env);
  Status map = lines.has_value() ? ApplyLegend(block, *lines, env, sized) : Status();
  // Named markers come after the map. ApplyLegend expects Markers to be empty: a named marker
  // placed earlier would make a legend marker of the same name look repeated, or look placed when
  // its character is nowhere in the map.
  Status markers = DeclareMarkers(block, env, sized);
  Status blocked_by = ResolveBlockedBy(block, env);

  ErrorList errors;
  // At most one of `torus` and `size` holds an error, since the torus is not checked when sizing
  // failed.
  for (Status* err : {&options, &topology_keys, &torus, &size, &layers, &map, &markers, &blocked_by}) {
    errors.Add(std::move(*err));
  }
  return errors.Join();
}

}  // namespace ot::environment
