// The named markers of a grid: `markers: {den: [row, col]}`.
#include <cstdint>
#include <set>
#include <string>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/node.h"
#include "core/engine/compile/load/environment/decoded_value.h"
#include "core/engine/compile/load/environment/grid.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::environment {
namespace {

// The marker names the map's legend declares: every entry's `marker` that is a text.
std::set<std::string, std::less<>> LegendMarkerNames(const authoring::RawEnvironment& block) {
  // A legend entry without a marker, or whose marker has no node, is passed over here without an
  // error.
  std::set<std::string, std::less<>> names;
  if (!block.Map.has_value()) return names;
  for (const auto& [key, entry] : block.Map->Legend) {
    const auto marker = entry.find("marker");
    if (marker == entry.end() || marker->second.node == nullptr) continue;
    const yaml::Node& node = yaml::Resolve(*marker->second.node);
    // The tag test leaves out scalars that are not text: a plain 5 adds no name, while a quoted
    // "5" does.
    if (node.kind == yaml::Kind::kScalar && node.tag == "!!str") names.emplace(node.value);
  }
  return names;
}

// Row and column of a marker written as a list of two integers.
std::optional<std::pair<int64_t, int64_t>> RowAndCol(const authoring::RawValue& value) {
  if (value.node == nullptr) return {};
  const yaml::Node& list = yaml::Resolve(*value.node);
  // The empty result covers a scalar, a mapping and a list of the wrong length alike;
  // DeclareMarkers turns each into the same refusal.
  if (list.kind != yaml::Kind::kSequence || list.content.size() != 2) return {};
  const DecodedValue row = Decode(authoring::RawValue{list.content[0]});
  const DecodedValue col = Decode(authoring::RawValue{list.content[1]});
  // No rounding takes place: [1.5, 2] decodes its first item as a double, so the pair is refused.
  if (!std::holds_alternative<int64_t>(row) || !std::holds_alternative<int64_t>(col)) return {};
  return std::pair{std::get<int64_t>(row), std::get<int64_t>(col)};
}

}  // namespace

Status DeclareMarkers(const authoring::RawEnvironment& block, spatial::Environment& env, bool sized) {
  const auto path = provenance::ConfigPath::Environment().Property("markers");
  const auto legend_names = LegendMarkerNames(block);
  ErrorList errors;
  const auto refuse = [&](const std::string& name, std::string text) {
    errors.Add(issue::Violation{ruleEnvMarker, path, {name, std::move(text)}}.AsError());
  };
  if (!block.Markers.has_value()) return {};
  for (const auto& [name, value] : *block.Markers) {
    if (name.empty()) {
      refuse(name, "a marker needs a name");
      continue;
    }
    // This comes before the form check, so a name the legend also declares gets this one error
    // even if its value is malformed.
    if (legend_names.contains(name)) {
      refuse(name, "the map's legend also declares it; declare a marker in one place");
      continue;
    }
    const auto at = RowAndCol(value);
    if (!at.has_value()) {
      refuse(name, printfmt::Sprintf("%v must be [row, col], two whole numbers", Printable(value)));
      continue;
    }
    // Without a size there is no grid to place the marker on; the size error says why.
    if (!sized) continue;
    const auto [row, col] = *at;
    // The test runs on 64-bit values, before the casts below, so a huge row cannot wrap into
    // range. On a 3×4 grid [2, 3] is the last cell and [3, 0] is already off.
    if (row < 0 || row >= env.Rows || col < 0 || col >= env.Cols) {
      refuse(name, printfmt::Sprintf("[%d, %d] is off the %d\u00d7%d grid (rows and columns start at 0)", row, col,
                                  env.Rows, env.Cols));
      continue;
    }
    env.Markers[name] = spatial::LocationID::FromGrid(static_cast<int32_t>(row), static_cast<int32_t>(col));
  }
  // Markers accepted in the loop stay in env.Markers even when the returned status carries errors
  // for others.
  return errors.Join();
}

}  // namespace ot::environment
