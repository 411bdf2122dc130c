/*
 * Turns an expression's answer into a grid location and its cell index, or into the outcome that
 * says why not.
 */
#include "core/engine/runtime/eval/move.h"

#include <optional>

namespace ot::eval {

calc::Answer AsInt(calc::Answer got) {
  // A whole float is refused too: 2.0 gives narrowing.
  if (got.Outcome == calc::Outcome::kOK && got.Value.Float) {
    return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kNarrowing};
  }
  return got;
}

Destination LocationOf(const space::World& world, calc::Answer got) {
  got = AsInt(got);
  if (got.Outcome != calc::Outcome::kOK) return Destination{.To = {}, .Outcome = got.Outcome};
  const spatial::LocationID at(got.Value.I);
  // Checked before the index lookup, so unplaced is not reported as out_of_bounds.
  if (!at.Placed()) return Destination{.To = {}, .Outcome = calc::Outcome::kUnplaced};
  const std::optional<int64_t> cell = world.Index(at);
  if (!cell) return Destination{.To = {}, .Outcome = calc::Outcome::kOutOfBounds};
  return Destination{.To = at, .Outcome = calc::Outcome::kOK, .Cell = *cell};
}

}  // namespace ot::eval
