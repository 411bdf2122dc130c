// The fixed words the editor offers and the texts that explain them.
#pragma once

#include <span>
#include <string_view>

namespace ot::assist {

// The grid directions in the order of their numbers (1 north ... 8 north-west): the first four
// for every grid, all eight with the Moore neighbourhood.
inline constexpr std::string_view kDirections[] = {"dir_north",      "dir_east",       "dir_south",
                                                   "dir_west",       "dir_north_east", "dir_south_east",
                                                   "dir_south_west", "dir_north_west"};

// The directions a neighbourhood allows.
inline std::span<const std::string_view> DirectionsFor(bool moore) {
  return std::span<const std::string_view>(kDirections).first(moore ? 8 : 4);
}

inline constexpr std::string_view kCellHelp =
    "The location of the cell this expression is being evaluated for: the operand of an environment rule "
    "(set, add, where) and of a layer's init expression.";
inline constexpr std::string_view kTurnHelp =
    "The current turn number, an int: the turn an entity is stepping in, or the turn an environment rule is "
    "closing (0 in an init expression). A machine's own field named turn is read instead.";

}  // namespace ot::assist
