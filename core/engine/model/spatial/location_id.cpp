/*
 * Prints a location as row:col and moves it one step, both by unpacking it with Grid, which also
 * filters out the unplaced value.
 */
#include "core/engine/model/spatial/location_id.h"

#include "base/printfmt/printfmt.h"
#include "core/engine/model/spatial/direction.h"

namespace ot::spatial {

std::string LocationID::String() const {
  const std::optional<GridPoint> at = Grid();
  if (!at) return {};
  return printfmt::Sprintf("%d:%d", at->Row, at->Col);
}

std::optional<LocationID> LocationID::Step(int64_t direction) const {
  const std::optional<GridPoint> at = Grid();
  if (!at || direction < 1 || direction > 8) return std::nullopt;
  const Offset step = kOffsets[static_cast<size_t>(kSlots[static_cast<size_t>(direction)])];
  // Widened to 64 bits so that a step beyond 2^31-1 is seen by the checks below instead of
  // overflowing.
  const int64_t row = int64_t{at->Row} + step.Row;
  const int64_t col = int64_t{at->Col} + step.Col;
  // From row -2147483647 a step north gives -2147483648, which is refused: with column 0 it would
  // encode the unplaced value.
  if (row < kMinRow || row > kMaxRow) return std::nullopt;
  if (col < std::numeric_limits<int32_t>::min() || col > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return FromGrid(static_cast<int32_t>(row), static_cast<int32_t>(col));
}

}  // namespace ot::spatial
