/*
 * Streams the world's cells to the run sink as record batches, using an adapter that answers the
 * Arrow reader's requests for column ranges directly from the world. The column list is fixed when
 * the adapter is built, but values are read only as the reader advances, so the world must stay
 * alive and unchanged until the last batch is appended. SnapshotDue decides separately whether a
 * turn is written.
 */
#include "core/engine/reference/snapshots.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/engine/export/arrowexport/arrowexport.h"

namespace ot::reference {
namespace {

using spatial::CellColumnKind;

// The world's cells column by column, read one cell at a time.
class WorldCells final : public arrowexport::CellSource {
 public:
  WorldCells(const model::Config& cfg, const World& world) : world_(world) {
    // One slot per machine, left empty for a machine without a tracked field, so that positions
    // still match machine indices.
    std::vector<std::string> tracked(cfg.StateMachines.size());
    for (size_t m = 0; m < cfg.StateMachines.size(); ++m) {
      if (cfg.StateMachines[m].TrackedField().second) tracked[m] = cfg.StateMachines[m].Name;
    }
    columns_ = world.Env().Columns(tracked).Cells;
  }
  int64_t CellCount() const override { return world_.CellCount(); }
  const std::vector<spatial::CellColumn>& Columns() const override { return columns_; }
  void ReadInts(size_t column, int64_t first, std::span<int64_t> dst) const override {
    const spatial::CellColumn& col = columns_[column];
    for (size_t k = 0; k < dst.size(); ++k) {
      const int64_t cell = first + static_cast<int64_t>(k);
      switch (col.Kind) {
        case CellColumnKind::kRow:
          // Cells are numbered row by row: with 3 columns, cell 7 is row 2, column 1.
          dst[k] = cell / world_.Env().Cols;
          break;
        case CellColumnKind::kCol:
          dst[k] = cell % world_.Env().Cols;
          break;
        case CellColumnKind::kLayer:
          dst[k] = world_.Read(col.Index, cell).I;
          break;
        case CellColumnKind::kOccupancy:
          dst[k] = world_.Occupants(col.Index, cell);
          break;
        // Kinds that hold no integers leave the destination as it was.
        default:
          break;
      }
    }
  }
  void ReadFloats(size_t column, int64_t first, std::span<double> dst) const override {
    const spatial::CellColumn& col = columns_[column];
    for (size_t k = 0; k < dst.size(); ++k) {
      const size_t cell = static_cast<size_t>(first) + k;
      switch (col.Kind) {
        case CellColumnKind::kX:
          // The graph is touched only for coordinate and node columns, so a world without those
          // columns needs none.
          dst[k] = world_.Env().Graph->X[cell];
          break;
        case CellColumnKind::kY:
          dst[k] = world_.Env().Graph->Y[cell];
          break;
        case CellColumnKind::kLayer: {
          const spatial::Number n = world_.Read(col.Index, static_cast<int64_t>(cell));
          // A layer value is tagged as integer or float; integers are widened so that the column
          // holds one type.
          dst[k] = n.Float ? n.F : static_cast<double>(n.I);
          break;
        }
        default:
          break;
      }
    }
  }
  void ReadStrings(size_t column, int64_t first, std::span<std::string> dst) const override {
    if (columns_[column].Kind != CellColumnKind::kNode) return;
    for (size_t k = 0; k < dst.size(); ++k) dst[k] = world_.Env().Graph->IDs[static_cast<size_t>(first) + k];
  }

 private:
  const World& world_;
  std::vector<spatial::CellColumn> columns_;
};

}  // namespace

bool SnapshotDue(const model::Snapshots& settings, int64_t turn, bool lastTurn) {
  // The test for 1 or less comes before the modulo, so an interval of 0 never divides. With an
  // interval of 5 and last turn 12, snapshots fall on turns 0, 5, 10 and 12.
  return lastTurn || settings.Every <= 1 || turn % settings.Every == 0;
}

void WriteEnvironmentSnapshot(const model::Config& cfg, const World& world, telemetry::RunSink& sink, int64_t turn) {
  auto cells = std::make_shared<const WorldCells>(cfg, world);
  auto reader = arrowexport::Reader(arrowexport::EnvironmentCells{.Cells = cells}, {.Turn = turn});
  // The reader refuses only a source without cells or with two columns of one name, which no
  // compiled environment has; a snapshot left out shows as missing rows beside the engine's.
  if (!reader.ok()) return;
  while ((*reader)->Next()) sink.Append(telemetry::EnvironmentSnapshot{}, (*reader)->RecordBatch());
}

}  // namespace ot::reference
