/*
 * Turns direction, boundary and neighbourhood values into names and slot counts from the tables in
 * direction.h, with a defined result for numbers outside each set.
 */
#include "core/engine/model/spatial/direction.h"

#include "base/printfmt/printfmt.h"

namespace ot::spatial {

std::string_view Name(Direction direction) {
  const auto number = static_cast<size_t>(direction);
  // The enum's base type is unsigned, so this one comparison stops every bad value, 9 to 255.
  if (number >= kDirectionNames.size()) return {};
  return kDirectionNames[number];
}

std::string String(Boundary boundary) {
  switch (boundary) {
    case Boundary::kBounded:
    case Boundary::kToroidal:
      return std::string(kBoundaryNames[static_cast<size_t>(boundary)]);
  }
  return printfmt::Sprintf("Boundary(%d)", static_cast<int>(boundary));
}

std::string String(Neighbourhood neighbourhood) {
  switch (neighbourhood) {
    case Neighbourhood::kVonNeumann:
    case Neighbourhood::kMoore:
      return std::string(kNeighbourhoodNames[static_cast<size_t>(neighbourhood)]);
  }
  return printfmt::Sprintf("Neighbourhood(%d)", static_cast<int>(neighbourhood));
}

int Directions(Neighbourhood neighbourhood) {
  switch (neighbourhood) {
    case Neighbourhood::kVonNeumann:
      return 4;
    case Neighbourhood::kMoore:
      return 8;
  }
  // A value outside the set gets the von_neumann count.
  return 4;
}

}  // namespace ot::spatial
