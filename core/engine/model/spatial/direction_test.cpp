/*
 * Pins the direction tables and the text functions to literal values, so a reordered table or a
 * renamed entry fails here. The first test takes each named direction through its number, name,
 * slot and step, the second fixes the neighbour order, and the last covers the two grid enums,
 * including numbers outside their sets.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/engine/model/spatial/direction.h"

namespace ot::spatial {
namespace {

TEST(Direction, NumbersNamesSlotsAndSteps) {
  struct Case {
    Direction direction;
    int number;
    const char* name;
    int slot;
    Offset step;
  };
  const Case cases[] = {
      {Direction::kNorth, 1, "dir_north", 0, {-1, 0}},
      {Direction::kEast, 2, "dir_east", 3, {0, 1}},
      {Direction::kSouth, 3, "dir_south", 2, {1, 0}},
      {Direction::kWest, 4, "dir_west", 1, {0, -1}},
      {Direction::kNorthEast, 5, "dir_north_east", 4, {-1, 1}},
      {Direction::kSouthEast, 6, "dir_south_east", 5, {1, 1}},
      {Direction::kSouthWest, 7, "dir_south_west", 6, {1, -1}},
      {Direction::kNorthWest, 8, "dir_north_west", 7, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.direction), c.number);
    EXPECT_EQ(Name(c.direction), c.name);
    EXPECT_EQ(kDirectionNames[static_cast<size_t>(c.number)], c.name);
    // This line and the next prove that kSlots and kDirections undo each other: east is number 2,
    // kSlots[2] is 3, and kDirections[3] is east again.
    EXPECT_EQ(kSlots[static_cast<size_t>(c.number)], c.slot);
    EXPECT_EQ(kDirections[static_cast<size_t>(c.slot)], c.direction);
    EXPECT_EQ(kOffsets[static_cast<size_t>(c.slot)], c.step);
  }
  // Number 0 has no slot, so a caller must test for -1 before using the result as an index.
  EXPECT_EQ(kSlots[0], -1);
  EXPECT_EQ(Name(Direction::kNone), "");
  // 9 is the first number past the name table, so it checks the edge of the bound in Name.
  EXPECT_EQ(Name(static_cast<Direction>(9)), "");
}

TEST(Direction, SlotOrder) {
  const Direction want[] = {Direction::kNorth,     Direction::kWest,      Direction::kSouth,     Direction::kEast,
                            Direction::kNorthEast, Direction::kSouthEast, Direction::kSouthWest, Direction::kNorthWest};
  for (size_t slot = 0; slot < 8; ++slot) EXPECT_EQ(kDirections[slot], want[slot]) << slot;
  // The orthogonal moves come first, so a von_neumann grid uses exactly slots 0-3.
  for (size_t slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(std::abs(kOffsets[slot].Row) + std::abs(kOffsets[slot].Col), 1) << slot;
  }
  // A diagonal step moves on both axes: slot 4 is {-1, 1}, which sums to 2.
  for (size_t slot = 4; slot < 8; ++slot) {
    EXPECT_EQ(std::abs(kOffsets[slot].Row) + std::abs(kOffsets[slot].Col), 2) << slot;
  }
}

TEST(Direction, BoundaryAndNeighbourhood) {
  EXPECT_EQ(String(Boundary::kBounded), "bounded");
  EXPECT_EQ(String(Boundary::kToroidal), "toroidal");
  EXPECT_EQ(String(static_cast<Boundary>(7)), "Boundary(7)");
  EXPECT_EQ(String(Neighbourhood::kVonNeumann), "von_neumann");
  EXPECT_EQ(String(Neighbourhood::kMoore), "moore");
  EXPECT_EQ(String(static_cast<Neighbourhood>(2)), "Neighbourhood(2)");
  EXPECT_EQ(Directions(Neighbourhood::kVonNeumann), 4);
  EXPECT_EQ(Directions(Neighbourhood::kMoore), 8);
}

}  // namespace
}  // namespace ot::spatial
