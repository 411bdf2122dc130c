// Column sources over a world for the environment export tables: one row per cell (or node)
// and, on a topology, one row per edge.
//
//   Cells cells = world.Cells(config.StateMachines);
//   for (size_t c = 0; c < cells.Columns().size(); ++c) { ... cells.ReadInts(c, 0, span) ... }
//   std::optional<Edges> edges = world.Edges();   // none on a grid
//
// Each Read fills `dst` with the values of rows first .. first + dst.size() - 1 of one column;
// a column of another kind leaves `dst` untouched. The caller keeps the rows within the count.
// Sources only read the world: use them while no run of the world is in progress.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/engine/model/spatial/columns.h"

namespace ot::space {

class World;

// The cells of a world: "row" and "col" on a grid, "node", "x" and "y" on a topology; one
// column per layer; "occupants_<machine>" for each tracked machine.
class Cells {
 public:
  Cells(const World& world, std::vector<spatial::CellColumn> columns);

  int64_t CellCount() const;
  const std::vector<spatial::CellColumn>& Columns() const { return columns_; }
  void ReadInts(size_t column, int64_t first, std::span<int64_t> dst) const;
  void ReadFloats(size_t column, int64_t first, std::span<double> dst) const;
  void ReadStrings(size_t column, int64_t first, std::span<std::string> dst) const;

 private:
  const World* world_;
  std::vector<spatial::CellColumn> columns_;
};

// The edges of a topology: "from", "to" and one column per edge attribute.
class Edges {
 public:
  Edges(const World& world, std::vector<spatial::CellColumn> columns);

  int64_t CellCount() const;
  const std::vector<spatial::CellColumn>& Columns() const { return columns_; }
  void ReadInts(size_t column, int64_t first, std::span<int64_t> dst) const;
  void ReadFloats(size_t column, int64_t first, std::span<double> dst) const;
  void ReadStrings(size_t column, int64_t first, std::span<std::string> dst) const;

 private:
  const World* world_;
  std::vector<spatial::CellColumn> columns_;
};

}  // namespace ot::space
