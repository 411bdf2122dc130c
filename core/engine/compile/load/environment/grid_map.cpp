#include "core/engine/compile/load/environment/grid_map.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "base/text/shorten.h"
#include "base/text/utf8.h"
#include "base/yaml/node.h"
#include "core/engine/compile/load/environment/capped_problems.h"
#include "core/engine/compile/load/environment/decoded_value.h"
#include "core/engine/compile/load/environment/layers.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::environment {
namespace {

using provenance::ConfigPath;
using LegendValues = std::map<std::string, authoring::RawValue>;

// The position of each byte among the valid legend keys; -1 for a byte without an entry.
using Positions = std::array<int, 256>;

// A map character as %q prints a single character: '#'.
printfmt::Arg Character(char c) { return printfmt::Arg(static_cast<int>(static_cast<unsigned char>(c))); }

ConfigPath EntryPath(std::string_view key) { return ConfigPath::Environment().Map().Legend(key); }
ConfigPath RowPath(size_t row) { return ConfigPath::Environment().Map().Grid(static_cast<int>(row)); }

Error MapViolation(const ConfigPath& path, std::string text) {
  return issue::Violation{ruleEnvMap, path, {std::move(text)}}.AsError();
}

bool IsName(const authoring::RawValue& value) {
  if (value.node == nullptr) return false;
  const yaml::Node& node = yaml::Resolve(*value.node);
  return node.kind == yaml::Kind::kScalar && node.tag == "!!str" && !node.value.empty();
}

// A legend key or layer name as messages and paths echo it: shortened when long.
std::string Echo(std::string_view key) { return text::Shorten(key, text::kEchoedValueLimit); }

spatial::LegendEntry ResolveLegendEntry(char c, const LegendValues& values, const authoring::RawEnvironment& block,
                                        const spatial::Environment& env, CappedProblems& problems) {
  const ConfigPath entry_path = EntryPath(std::string(1, c));
  spatial::LegendEntry entry{.Char = std::string(1, c)};
  for (const auto& [key, value] : values) {
    const auto path = [&] { return entry_path.Property(Echo(key)); };
    if (key == "marker") {
      if (IsName(value)) {
        entry.Marker = yaml::Resolve(*value.node).value;
      } else {
        problems.AddWith(
            [&] { return MapViolation(path(), printfmt::Sprintf("legend %q: marker must be a name", Character(c))); });
      }
      continue;
    }
    if (const auto layer = env.LayerIndex.find(key); layer != env.LayerIndex.end()) {
      Result<spatial::Number> number = LayerValue(env.Layers[static_cast<size_t>(layer->second)].Float, Decode(value));
      if (!number) {
        problems.AddWith([&] {
          return MapViolation(path(),
                              printfmt::Sprintf("legend %q, layer %q: %v", Character(c), key, number.error().message()));
        });
        continue;
      }
      entry.Layers.push_back(layer->second);
      entry.Values.push_back(*number);
      continue;
    }
    // An authored layer that failed to declare has been reported with the layers.
    if (block.Layers.contains(key)) continue;
    problems.AddWith([&] {
      return MapViolation(path(),
                          printfmt::Sprintf("legend %q sets %q, which is not a declared layer", Character(c), Echo(key)));
    });
  }
  return entry;
}

// Sets the entry's values in the palettes of its layers, turning a constant layer into a
// palette of `slots` copies of its init first.
void PaintPalette(spatial::Environment& env, const spatial::LegendEntry& entry, int position, size_t slots) {
  for (size_t k = 0; k < entry.Layers.size(); ++k) {
    spatial::Layer& layer = env.Layers[static_cast<size_t>(entry.Layers[k])];
    if (!std::holds_alternative<std::shared_ptr<spatial::PaletteCells>>(layer.Cells)) {
      const spatial::Number init = spatial::Read(layer.Cells, 0);
      layer.Cells = std::make_shared<spatial::PaletteCells>(
          spatial::PaletteCells{.Index = env.MapIndex, .Values = std::vector<spatial::Number>(slots, init)});
    }
    std::get<std::shared_ptr<spatial::PaletteCells>>(layer.Cells)->Values[static_cast<size_t>(position)] =
        entry.Values[k];
  }
}

bool IsLegendKey(std::string_view key) { return key.size() == 1 && key != " "; }

// Why a key is no legend key. A single character of several bytes (é, →) looks like one
// character to its author, so it is told that a key is one byte.
std::string LegendKeyProblem(std::string_view key) {
  if (key.size() > 1 && text::IsValidSequenceAt(key, 0) && text::Utf8SequenceLength(key, 0) == key.size()) {
    return printfmt::Sprintf(
        "legend key %q is one character of %d bytes; a key must be one byte, an ASCII character other than a space, "
        "because the map is read byte by byte",
        key, key.size());
  }
  return printfmt::Sprintf("legend key %q must be one character other than a space", key);
}

// Resolves the legend's keys in ascending byte order into env.Legend and the positions.
Status ResolveLegend(const authoring::RawEnvironment& block, spatial::Environment& env, bool paint,
                     Positions& positions) {
  const auto& legend = block.Map->Legend;
  // A palette needs a slot per position only. Invalid keys get none: with a slot each, a legend
  // of many bad keys times many painted layers would grow quadratically with the document.
  const auto slots = static_cast<size_t>(
      std::count_if(legend.begin(), legend.end(), [](const auto& entry) { return IsLegendKey(entry.first); }));
  // A legend may hold any number of keys, each any number of values: its problems are capped.
  CappedProblems problems("legend entries", ConfigPath::Environment().Map().Property("legend"));
  for (const auto& [key, values] : legend) {
    if (!IsLegendKey(key)) {
      problems.AddWith([&] { return MapViolation(EntryPath(Echo(key)), LegendKeyProblem(Echo(key))); });
      continue;
    }
    spatial::LegendEntry entry = ResolveLegendEntry(key[0], values, block, env, problems);
    const int position = static_cast<int>(env.Legend.size());
    if (paint) PaintPalette(env, entry, position, slots);
    positions[static_cast<unsigned char>(key[0])] = position;
    env.Legend.push_back(std::move(entry));
  }
  return problems.Join();
}

// Places the entry's marker on the cell; false when the marker is placed already (the first
// cell keeps it).
bool PlaceMarker(spatial::Environment& env, const spatial::LegendEntry& entry, size_t row, size_t col) {
  if (entry.Marker.empty()) return true;
  const auto at = spatial::LocationID::FromGrid(static_cast<int32_t>(row), static_cast<int32_t>(col));
  return env.Markers.try_emplace(entry.Marker, at).second;
}

// Walks every byte of the map: its position into `index` (when painting) and its marker onto
// the grid. One map may hold millions of bad bytes, so its problems are capped.
Status PaintGrid(const Positions& positions, std::span<const std::string_view> lines, spatial::Environment& env,
                 spatial::MapIndex* index) {
  CappedProblems problems("cells", ConfigPath::Environment().Map().Property("grid"));
  for (size_t r = 0; r < lines.size(); ++r) {
    for (size_t c = 0; c < lines[r].size(); ++c) {
      const char byte = lines[r][c];
      const int position = positions[static_cast<unsigned char>(byte)];
      if (position < 0) {
        problems.AddWith([&] {
          return MapViolation(RowPath(r), printfmt::Sprintf("character %q at row %d, column %d is not in the legend",
                                                         Character(byte), r, c));
        });
        continue;
      }
      if (index != nullptr) {
        index->Values[r * static_cast<size_t>(env.Cols) + c] = static_cast<uint8_t>(position);
      }
      const spatial::LegendEntry& entry = env.Legend[static_cast<size_t>(position)];
      if (!PlaceMarker(env, entry, r, c)) {
        problems.AddWith([&] {
          return MapViolation(RowPath(r), printfmt::Sprintf("marker %q occurs more than once (again at row %d, column %d)",
                                                         entry.Marker, r, c));
        });
      }
    }
  }
  return problems.Join();
}

// A legend marker whose character occurs nowhere in the map.
Status CheckMarkersPlaced(const spatial::Environment& env) {
  ErrorList errors;
  for (const spatial::LegendEntry& entry : env.Legend) {
    if (entry.Marker.empty() || env.Markers.contains(entry.Marker)) continue;
    errors.Add(MapViolation(
        EntryPath(entry.Char).Property("marker"),
        printfmt::Sprintf("marker %q (character %q) does not occur in the map", entry.Marker, Character(entry.Char[0]))));
  }
  return errors.Join();
}

}  // namespace

Status ApplyLegend(const authoring::RawEnvironment& block, std::span<const std::string_view> lines,
                   spatial::Environment& env, bool paint) {
  std::shared_ptr<spatial::MapIndex> index;
  if (paint) {
    index = std::make_shared<spatial::MapIndex>();
    index->Values.assign(static_cast<size_t>(env.Rows * env.Cols), 0);
    env.MapIndex = index;
  }
  Positions positions;
  positions.fill(-1);
  ErrorList errors;
  errors.Add(ResolveLegend(block, env, paint, positions));
  errors.Add(PaintGrid(positions, lines, env, index.get()));
  errors.Add(CheckMarkersPlaced(env));
  return errors.Join();
}

}  // namespace ot::environment
