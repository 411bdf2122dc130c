/*
 * Lays out the columns of the environment export tables. Cell columns come in a fixed order: keys,
 * layers, then occupancy; edge columns are added only when there is a graph. Each column carries a
 * kind and a position, which tell where its values come from.
 */
#include <string>

#include "core/engine/model/spatial/environment.h"

namespace ot::spatial {
namespace {

// "occupants_" and the machine name in lower case with every space replaced by "_".
std::string OccupancyName(std::string_view machine) {
  std::string name = "occupants_";
  for (char c : machine) {
    if (c == ' ') {
      // Only spaces and ASCII capitals change, independent of locale; other bytes are copied.
      // "Fork Lift 2" gives "occupants_fork_lift_2".
      name += '_';
    } else if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else {
      name += c;
    }
  }
  return name;
}

// Key columns leave Index at 0, since their kind alone identifies the value.
CellColumn KeyColumn(std::string name, CellColumnKind kind, bool text, bool is_float) {
  return CellColumn{.Name = std::move(name), .Float = is_float, .Key = true, .Text = text, .Kind = kind};
}

}  // namespace

ExportColumns Environment::Columns(std::span<const std::string> occupied) const {
  ExportColumns out;
  if (Graph == nullptr) {
    out.Cells.push_back(KeyColumn("row", CellColumnKind::kRow, false, false));
    out.Cells.push_back(KeyColumn("col", CellColumnKind::kCol, false, false));
  } else {
    out.Cells.push_back(KeyColumn("node", CellColumnKind::kNode, true, false));
    out.Cells.push_back(KeyColumn("x", CellColumnKind::kX, false, true));
    out.Cells.push_back(KeyColumn("y", CellColumnKind::kY, false, true));
  }
  for (size_t i = 0; i < Layers.size(); ++i) {
    out.Cells.push_back(CellColumn{.Name = Layers[i].Name,
                                   .Float = Layers[i].Float,
                                   .Kind = CellColumnKind::kLayer,
                                   .Index = static_cast<int64_t>(i)});
  }
  for (size_t m = 0; m < occupied.size(); ++m) {
    // An empty name gets no column, but m still advances, so Index remains the position in
    // `occupied`: {"", "Press"} yields one column with Index 1.
    if (occupied[m].empty()) continue;
    out.Cells.push_back(CellColumn{
        .Name = OccupancyName(occupied[m]), .Kind = CellColumnKind::kOccupancy, .Index = static_cast<int64_t>(m)});
  }
  // A grid returns here, which leaves Edges empty and keeps the code below from using a null
  // Graph.
  if (Graph == nullptr) return out;
  out.Edges.push_back(KeyColumn("from", CellColumnKind::kFrom, true, false));
  out.Edges.push_back(KeyColumn("to", CellColumnKind::kTo, true, false));
  for (size_t a = 0; a < Graph->Attrs.size(); ++a) {
    out.Edges.push_back(CellColumn{.Name = Graph->Attrs[a].Name,
                                   .Float = Graph->Attrs[a].Float,
                                   .Kind = CellColumnKind::kEdgeAttr,
                                   .Index = static_cast<int64_t>(a)});
  }
  return out;
}

}  // namespace ot::spatial
