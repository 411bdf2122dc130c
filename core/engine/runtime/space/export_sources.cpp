/*
 * Cells and Edges serve table columns in runs: a call fills dst with the rows from first on, as
 * many as dst holds, from the source that the column's kind selects. Both keep a plain pointer to
 * the world, which must outlive them, and look its layers and graph up anew at each call. They do
 * no bounds checks, so the caller keeps first plus the size of dst within CellCount. The int and
 * float readers leave dst as it was for a kind they do not handle.
 */
#include "core/engine/runtime/space/export_sources.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>

#include "core/engine/runtime/space/world.h"

namespace ot::space {

using spatial::CellColumnKind;

Cells::Cells(const World& world, std::vector<spatial::CellColumn> columns)
    : world_(&world), columns_(std::move(columns)) {}

int64_t Cells::CellCount() const { return world_->CellCount(); }

void Cells::ReadInts(size_t column, int64_t first, std::span<int64_t> dst) const {
  const spatial::CellColumn& col = columns_[column];
  const int64_t cols = world_->Cols();
  switch (col.Kind) {
    case CellColumnKind::kRow:
      // Cells are numbered row by row: with 5 columns, cell 13 is in row 13 / 5 = 2 and column 13
      // % 5 = 3.
      for (size_t k = 0; k < dst.size(); ++k) dst[k] = (first + static_cast<int64_t>(k)) / cols;
      return;
    case CellColumnKind::kCol:
      for (size_t k = 0; k < dst.size(); ++k) dst[k] = (first + static_cast<int64_t>(k)) % cols;
      return;
    case CellColumnKind::kLayer: {
      const spatial::Cells& cells = world_->Layer(col.Index).Cells;
      // Storage of the output's own width is copied as one block; the kinds further down need a
      // fill or a read per cell.
      if (const auto* wide = std::get_if<std::shared_ptr<spatial::Int64Cells>>(&cells)) {
        std::memcpy(dst.data(), (*wide)->Values.data() + first, dst.size() * sizeof(int64_t));
        return;
      }
      if (const auto* same = std::get_if<std::shared_ptr<spatial::ConstCells>>(&cells)) {
        std::fill(dst.begin(), dst.end(), (*same)->Value.I);
        return;
      }
      for (size_t k = 0; k < dst.size(); ++k) dst[k] = spatial::Read(cells, first + static_cast<int64_t>(k)).I;
      return;
    }
    case CellColumnKind::kOccupancy:
      for (size_t k = 0; k < dst.size(); ++k) {
        // A location for which the world gives no occupant count is written as 0.
        dst[k] = world_->Occupants(col.Index, world_->Location(first + static_cast<int64_t>(k))).value_or(0);
      }
      return;
    default:
      return;
  }
}

void Cells::ReadFloats(size_t column, int64_t first, std::span<double> dst) const {
  const spatial::CellColumn& col = columns_[column];
  switch (col.Kind) {
    case CellColumnKind::kX:
    case CellColumnKind::kY: {
      // Coordinates are taken from the graph, whose nodes are numbered as the cells are, so these
      // kinds need a world that has one.
      const std::vector<double>& xy = col.Kind == CellColumnKind::kX ? world_->Graph()->X : world_->Graph()->Y;
      std::copy_n(xy.begin() + first, dst.size(), dst.begin());
      return;
    }
    case CellColumnKind::kLayer: {
      const spatial::Cells& cells = world_->Layer(col.Index).Cells;
      if (const auto* floats = std::get_if<std::shared_ptr<spatial::FloatCells>>(&cells)) {
        std::copy_n((*floats)->Values.begin() + first, dst.size(), dst.begin());
        return;
      }
      for (size_t k = 0; k < dst.size(); ++k) {
        const spatial::Number v = spatial::Read(cells, first + static_cast<int64_t>(k));
        // A layer read as floats may still hold integers; they are converted, exactly up to 2^53
        // in magnitude and rounded beyond.
        dst[k] = v.Float ? v.F : static_cast<double>(v.I);
      }
      return;
    }
    default:
      return;
  }
}

void Cells::ReadStrings(size_t column, int64_t first, std::span<std::string> dst) const {
  if (columns_[column].Kind != CellColumnKind::kNode) return;
  const std::vector<std::string>& ids = world_->Graph()->IDs;
  std::copy_n(ids.begin() + first, dst.size(), dst.begin());
}

Edges::Edges(const World& world, std::vector<spatial::CellColumn> columns)
    : world_(&world), columns_(std::move(columns)) {}

// A row here is an edge, not a cell: From has one entry per edge, and To and the attribute vectors
// are read at the same index.
int64_t Edges::CellCount() const { return static_cast<int64_t>(world_->Graph()->From.size()); }

void Edges::ReadInts(size_t column, int64_t first, std::span<int64_t> dst) const {
  const spatial::CellColumn& col = columns_[column];
  if (col.Kind != CellColumnKind::kEdgeAttr) return;
  const spatial::EdgeAttr& attr = world_->Graph()->Attrs[static_cast<size_t>(col.Index)];
  // The flag tells which vector is read, Ints here and Floats in ReadFloats; asking for the other
  // type writes nothing.
  if (attr.Float) return;
  std::copy_n(attr.Ints.begin() + first, dst.size(), dst.begin());
}

void Edges::ReadFloats(size_t column, int64_t first, std::span<double> dst) const {
  const spatial::CellColumn& col = columns_[column];
  if (col.Kind != CellColumnKind::kEdgeAttr) return;
  const spatial::EdgeAttr& attr = world_->Graph()->Attrs[static_cast<size_t>(col.Index)];
  if (!attr.Float) return;
  std::copy_n(attr.Floats.begin() + first, dst.size(), dst.begin());
}

void Edges::ReadStrings(size_t column, int64_t first, std::span<std::string> dst) const {
  const spatial::Graph& g = *world_->Graph();
  // Any kind other than kTo reads the From end. The entries are node indices, so an edge whose
  // From is 4 yields IDs[4].
  const std::vector<int32_t>& ends = columns_[column].Kind == CellColumnKind::kTo ? g.To : g.From;
  for (size_t k = 0; k < dst.size(); ++k) dst[k] = g.IDs[static_cast<size_t>(ends[static_cast<size_t>(first) + k])];
}

}  // namespace ot::space
