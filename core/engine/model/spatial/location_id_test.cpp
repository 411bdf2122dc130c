/*
 * Checks how a row and column are packed into one integer, printed, unpacked and stepped. Tables
 * pair an input with its expected result and dwell on the edges of the 32-bit range, because the
 * lowest 32-bit row is excluded while the lowest column is valid. The last test ties Step to the
 * direction table instead of to literal numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "core/engine/model/spatial/direction.h"
#include "core/engine/model/spatial/location_id.h"

namespace ot::spatial {
namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
// Rows bottom out at -kMax32, not kMin32, so the cases below negate this for the lowest row.
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

LocationID At(int32_t row, int32_t col) { return LocationID::FromGrid(row, col); }

TEST(LocationID, Encoding) {
  EXPECT_EQ(At(0, 0).Value(), 0);
  // Row 2 contributes 2 * 2^32 = 8589934592 and the column adds 5.
  EXPECT_EQ(At(2, 5).Value(), (int64_t{2} << 32) | 5);
  // The row is the arithmetic high half; the column's sign stays in the low half.
  EXPECT_EQ(At(-1, 0).Value(), -(int64_t{1} << 32));
  // The column is zero-extended before it is merged; sign extension would fill the high half with
  // ones and turn row 0 into row -1.
  EXPECT_EQ(At(0, -1).Value(), int64_t{0xFFFFFFFF});
  EXPECT_EQ(LocationID().Value(), std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(LocationID().Placed());
  EXPECT_EQ(LocationID::Unplaced(), LocationID());
}

TEST(LocationID, String) {
  struct Case {
    LocationID id;
    const char* want;
  };
  const Case cases[] = {
      {LocationID::Unplaced(), ""},
      {At(2, 5), "2:5"},
      {At(-1, 3), "-1:3"},
      {At(4, -7), "4:-7"},
      {At(0, 0), "0:0"},
      {At(-kMax32, kMin32), "-2147483647:-2147483648"},
      {At(kMax32, kMax32), "2147483647:2147483647"},
      // A node index reads as row 0 and its column on a grid.
      {LocationID(7), "0:7"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.id.String(), c.want) << c.want;
}

TEST(LocationID, Grid) {
  EXPECT_EQ(LocationID::Unplaced().Grid(), std::nullopt);
  EXPECT_EQ(At(-3, 9).Grid(), (GridPoint{-3, 9}));
  // A negative column must come back without disturbing the row, even with both at their extremes.
  EXPECT_EQ(At(kMax32, kMin32).Grid(), (GridPoint{kMax32, kMin32}));
  EXPECT_EQ(At(-kMax32, -1).Grid(), (GridPoint{-kMax32, -1}));
}

TEST(LocationID, Step) {
  struct Case {
    const char* name;
    LocationID from;
    int64_t direction;
    std::optional<LocationID> want;
  };
  // North lowers the row and east raises the column. The refusals cover direction numbers just
  // outside 1..8, an unplaced start and steps over the edges of the range; the last two cases land
  // exactly on the lowest allowed column and row.
  const Case cases[] = {
      {"north, no bound check", At(0, 0), 1, At(-1, 0)},
      {"east", At(0, 0), 2, At(0, 1)},
      {"south", At(0, 0), 3, At(1, 0)},
      {"west", At(0, 0), 4, At(0, -1)},
      {"north-east", At(5, 5), 5, At(4, 6)},
      {"south-east", At(5, 5), 6, At(6, 6)},
      {"south-west", At(5, 5), 7, At(6, 4)},
      {"north-west", At(5, 5), 8, At(4, 4)},
      {"no direction", At(0, 0), 0, std::nullopt},
      {"above the set", At(0, 0), 9, std::nullopt},
      {"negative", At(0, 0), -1, std::nullopt},
      {"unplaced", LocationID::Unplaced(), 3, std::nullopt},
      {"row would be -2^31", At(-kMax32, 0), 1, std::nullopt},
      {"row would pass 2^31-1", At(kMax32, 0), 3, std::nullopt},
      {"diagonal leaving the row range", At(-kMax32, 0), 8, std::nullopt},
      {"column would pass 2^31-1", At(0, kMax32), 2, std::nullopt},
      {"column would pass -2^31", At(0, kMin32), 4, std::nullopt},
      {"column -2^31 is allowed", At(0, kMin32 + 1), 4, At(0, kMin32)},
      {"row -(2^31-1) is allowed", At(-kMax32 + 1, 0), 1, At(-kMax32, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.from.Step(c.direction), c.want) << c.name;
}

TEST(LocationID, StepFollowsTheDirectionTable) {
  for (int slot = 0; slot < 8; ++slot) {
    // kDirections gives the number stored at a slot, and Step must map that number back to the
    // same slot, whose offset is the expected move.
    const auto number = static_cast<int64_t>(kDirections[static_cast<size_t>(slot)]);
    // Starting at 10:20 keeps every one-cell step far from the range limits.
    const std::optional<LocationID> to = At(10, 20).Step(number);
    ASSERT_TRUE(to.has_value());
    EXPECT_EQ(to->Grid(),
              (GridPoint{10 + kOffsets[static_cast<size_t>(slot)].Row, 20 + kOffsets[static_cast<size_t>(slot)].Col}))
        << "slot " << slot;
  }
}

}  // namespace
}  // namespace ot::spatial
