// Environment: the compiled space of a scenario, a grid of cells or a topology of nodes, with
// its layers, markers and map legend.
//
//   auto env = std::make_shared<Environment>();
//   env->Rows = 3;  env->Cols = 4;
//   env->Index(LocationID::FromGrid(1, 2));              // cell 6
//   Format(env.get(), LocationID::FromGrid(1, 2));       // "1:2"
//   Resolve(env.get(), "1:2");                           // the LocationID of 1:2
//
// Built by the environment compiler and read-only afterwards, except its lazily filled caches:
// Derivatives (under their mutex), the labels of the derived topology (under its labels mutex)
// and the graph's route rows (stored once by compare-and-swap). No operation holds two of
// these guards at once. Reads need no lock; any number of threads may share one environment.
// An environment holds a mutex and is never copied: OnGraph builds a new one field by field.
// Shape, CellCount, Location, Index and Blocks allocate nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/spatial/cells.h"
#include "core/engine/model/spatial/columns.h"
#include "core/engine/model/spatial/derivatives.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/model/spatial/graph.h"
#include "core/engine/model/spatial/layer.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/model/spatial/shape.h"

namespace ot::spatial {

class Environment {
 public:
  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  spatial::Derivatives Derivatives;                     // lazily derived grid structures
  std::shared_ptr<const spatial::MapIndex> MapIndex{};  // for a grid drawn from a map
  std::string Name{};
  std::shared_ptr<const spatial::Graph> Graph{};  // set on a topology, null on a grid
  int64_t Rows = 0;
  int64_t Cols = 0;
  spatial::Boundary Boundary = spatial::Boundary::kBounded;
  spatial::Neighbourhood Neighbourhood = spatial::Neighbourhood::kVonNeumann;
  std::vector<Layer> Layers{};                                // by LayerIdx
  std::map<std::string, LayerIdx, std::less<>> LayerIndex{};  // layer name -> position
  LayerIdx BlockedBy = -1;  // the layer whose non-zero cells block movement; -1 for none
  std::map<std::string, LocationID, std::less<>> Markers{};
  std::vector<LegendEntry> Legend{};

  // These four are defined here, inline: expressions call them for every neighbour and cell.

  // Rows and Cols narrowed to 32 bits, with the boundary and neighbourhood.
  spatial::Shape Shape() const {
    return spatial::Shape{.Rows = static_cast<int32_t>(Rows),
                          .Cols = static_cast<int32_t>(Cols),
                          .Boundary = Boundary,
                          .Neighbourhood = Neighbourhood};
  }
  // The node count on a topology; Rows x Cols on a grid.
  int64_t CellCount() const { return Graph != nullptr ? Graph->Nodes() : Rows * Cols; }
  // The location of a cell: the cell itself on a topology; row and column on a grid.
  LocationID Location(int64_t cell) const {
    if (Graph != nullptr) return LocationID(cell);
    return LocationID::FromGrid(static_cast<int32_t>(cell / Cols), static_cast<int32_t>(cell % Cols));
  }
  // The cell of a location; nullopt when it names no node of the topology or no cell of the
  // grid (unplaced, negative, or beyond Rows or Cols).
  std::optional<int64_t> Index(LocationID id) const {
    if (Graph != nullptr) {
      if (id.Value() < 0 || id.Value() >= Graph->Nodes()) return std::nullopt;
      return id.Value();
    }
    const std::optional<GridPoint> at = id.Grid();
    if (!at || at->Row < 0 || at->Col < 0 || at->Row >= Rows || at->Col >= Cols) return std::nullopt;
    return int64_t{at->Row} * Cols + at->Col;
  }

  // A new environment over `graph` carrying Name, Layers (sharing their storage), LayerIndex,
  // BlockedBy, Markers, Boundary and Neighbourhood; Rows, Cols, Legend and MapIndex empty and
  // fresh Derivatives.
  std::unique_ptr<Environment> OnGraph(std::shared_ptr<const spatial::Graph> graph) const;

  // Whether the cell is blocked in the given layer list (the run's live layers or the compiled
  // ones): false without a blocking layer, else whether its value there is non-zero. The list
  // holds the blocking layer's position and the cell is within it.
  bool Blocks(std::span<const Layer> layers, int64_t cell) const;

  // The export columns. `occupied` holds a machine name per machine position, empty for
  // machines without an occupancy column.
  ExportColumns Columns(std::span<const std::string> occupied) const;
};

// The text of a location: the node id on a topology (empty when it names no node), "row:col"
// on a grid or without an environment (`env` null).
std::string Format(const Environment* env, LocationID id);

// The location a text names: on a topology exactly a node id, failing with
// "unknown node %q (not the id of a node of the topology)"; otherwise as Locate of
// ParseLocation.
Result<LocationID> Resolve(const Environment* env, std::string_view text);

}  // namespace ot::spatial
