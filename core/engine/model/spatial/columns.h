// Columns of the environment export tables: "environment" (one row per cell or node) and
// "environment_edges" (one row per edge of a topology).
//
// Plain records; thread-safe to share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ot::spatial {

// What a column holds.
enum class CellColumnKind : uint8_t {
  kRow = 0,        // cell / Cols
  kCol = 1,        // cell mod Cols
  kNode = 2,       // the node id
  kX = 3,          // node X
  kY = 4,          // node Y
  kLayer = 5,      // layer Index's values
  kOccupancy = 6,  // entities of machine Index in the cell
  kFrom = 7,       // the id of the edge's from-node
  kTo = 8,         // the id of the edge's to-node
  kEdgeAttr = 9,   // edge attribute Index's values
};

struct CellColumn {
  std::string Name{};
  bool Float = false;  // holds floats
  bool Key = false;    // identifies or places a row: row, col, node, x, y, from, to
  bool Text = false;   // holds text
  CellColumnKind Kind = CellColumnKind::kRow;
  int64_t Index = 0;  // the layer, machine or attribute position

  bool operator==(const CellColumn&) const = default;
};

// The columns of both tables; Edges is empty on a grid.
struct ExportColumns {
  std::vector<CellColumn> Cells{};
  std::vector<CellColumn> Edges{};
};

}  // namespace ot::spatial
