// LocationID: one 64-bit integer naming a place in an environment.
//
//   LocationID at = LocationID::FromGrid(2, 5);
//   at.String();                       // "2:5"
//   at.Grid();                         // GridPoint{2, 5}
//   at.Step(1);                        // 1:5 (direction 1 is north; no bound check)
//   LocationID::Unplaced().String();   // ""
//
// On a grid the row is the high 32 bits and the column the low 32 bits, each a signed 32-bit
// value; on a topology the value is the node index. The smallest 64-bit integer means
// unplaced. Rows are kept within -(2^31-1) .. 2^31-1, so no grid coordinate forms the
// unplaced value. A plain value type: copy freely, thread-safe; nothing here allocates except
// String.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ot::spatial {

// A row and column of a grid.
struct GridPoint {
  int32_t Row = 0;
  int32_t Col = 0;
  bool operator==(const GridPoint&) const = default;
};

class LocationID {
 public:
  static constexpr int64_t kUnplacedValue = std::numeric_limits<int64_t>::min();
  // The row range a location may hold; the column takes every 32-bit value.
  static constexpr int64_t kMaxRow = std::numeric_limits<int32_t>::max();
  static constexpr int64_t kMinRow = -kMaxRow;

  // The unplaced location.
  constexpr LocationID() = default;
  constexpr explicit LocationID(int64_t value) : value_(value) {}

  static constexpr LocationID Unplaced() { return LocationID(); }
  // Row in the high half, column in the low half. The caller keeps the row within
  // kMinRow..kMaxRow (Step and Locate check it).
  static constexpr LocationID FromGrid(int32_t row, int32_t col) {
    const uint64_t high = static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32;
    return LocationID(static_cast<int64_t>(high | static_cast<uint32_t>(col)));
  }

  constexpr int64_t Value() const { return value_; }
  constexpr bool Placed() const { return value_ != kUnplacedValue; }

  // Row and column; nullopt when unplaced.
  constexpr std::optional<GridPoint> Grid() const {
    if (!Placed()) return std::nullopt;
    return GridPoint{static_cast<int32_t>(value_ >> 32), static_cast<int32_t>(value_)};
  }

  // "row:col" in signed decimals ("-1:3"); empty when unplaced.
  std::string String() const;

  // The location one step away in direction 1..8. nullopt for an unplaced location, a number
  // outside 1..8, or a row or column that would leave the coordinate range. No grid bounds are
  // checked and nothing wraps.
  std::optional<LocationID> Step(int64_t direction) const;

  constexpr bool operator==(const LocationID&) const = default;
  constexpr auto operator<=>(const LocationID&) const = default;

 private:
  int64_t value_ = kUnplacedValue;
};

}  // namespace ot::spatial
