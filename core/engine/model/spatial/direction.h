// Directions, neighbour slots and the two grid kinds (boundary and neighbourhood).
//
//   Direction d = Direction::kNorthEast;        // number 5, "dir_north_east"
//   kSlots[5];                                  // 4: its place in neighbour order
//   kDirections[kSlots[5]];                     // 5 again
//   kOffsets[0];                                // {-1, 0}: north
//   Directions(Neighbourhood::kMoore);          // 8 slots, 0..7
//
// Neighbours are enumerated everywhere in slot order: north, west, south, east, north-east,
// south-east, south-west, north-west; von_neumann uses slots 0-3 and moore slots 0-7.
// Constant tables and pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ot::spatial {

// Direction numbers as the expression language writes them (dir_north is 1, ...).
enum class Direction : uint8_t {
  kNone = 0,
  kNorth = 1,
  kEast = 2,
  kSouth = 3,
  kWest = 4,
  kNorthEast = 5,
  kSouthEast = 6,
  kSouthWest = 7,
  kNorthWest = 8,
};

// How a grid treats its edges.
enum class Boundary : uint8_t {
  kBounded = 0,
  kToroidal = 1,
};

// Which neighbours a grid cell has.
enum class Neighbourhood : uint8_t {
  kVonNeumann = 0,
  kMoore = 1,
};

// A step in rows and columns.
struct Offset {
  int8_t Row = 0;
  int8_t Col = 0;
  bool operator==(const Offset&) const = default;
};

// The step of each slot 0..7.
inline constexpr std::array<Offset, 8> kOffsets = {{
    {-1, 0},   // north
    {0, -1},   // west
    {1, 0},    // south
    {0, 1},    // east
    {-1, 1},   // north-east
    {1, 1},    // south-east
    {1, -1},   // south-west
    {-1, -1},  // north-west
}};

// Slot -> direction number.
inline constexpr std::array<Direction, 8> kDirections = {
    Direction::kNorth,     Direction::kWest,      Direction::kSouth,     Direction::kEast,
    Direction::kNorthEast, Direction::kSouthEast, Direction::kSouthWest, Direction::kNorthWest,
};

// Direction number 0..8 -> slot; -1 for no direction.
inline constexpr std::array<int8_t, 9> kSlots = {-1, 0, 3, 2, 1, 4, 5, 6, 7};

// The names of the direction numbers 0..8; the first (no direction) is empty.
inline constexpr std::array<std::string_view, 9> kDirectionNames = {
    "",
    "dir_north",
    "dir_east",
    "dir_south",
    "dir_west",
    "dir_north_east",
    "dir_south_east",
    "dir_south_west",
    "dir_north_west",
};

// Names of the boundary and neighbourhood values, by number.
inline constexpr std::array<std::string_view, 2> kBoundaryNames = {"bounded", "toroidal"};
inline constexpr std::array<std::string_view, 2> kNeighbourhoodNames = {"von_neumann", "moore"};

// The direction's name, "dir_north" ... "dir_north_west"; empty for kNone and for a number
// outside 0..8.
std::string_view Name(Direction direction);

// "bounded" or "toroidal"; "Boundary(n)" for a value outside the set.
std::string String(Boundary boundary);
// "von_neumann" or "moore"; "Neighbourhood(n)" for a value outside the set.
std::string String(Neighbourhood neighbourhood);

// The number of directions (and neighbour slots) a neighbourhood uses: 4 or 8.
int Directions(Neighbourhood neighbourhood);

}  // namespace ot::spatial
