/*
 * Reads the integers held in expression values back as location ids, measures them on a grid shape
 * and wraps each result with an outcome. The four functions that take a shape share one gate,
 * Unmeasurable, and ask the shape for a measure only once it has passed. LocatedAt, RowOf and
 * ColOf take no shape, so their answers do not depend on the grid in use.
 */
#include "core/engine/calc/geometry.h"

#include <optional>

#include "core/engine/calc/numeric.h"

namespace ot::calc {
namespace {

Answer Ok(model::ExprValue v) { return Answer{.Value = v, .Outcome = Outcome::kOK}; }
// A failure carries int 0, also from Euclidean, so only the Outcome tells it from a true distance
// of zero.
Answer Failed(Outcome outcome) { return Answer{.Value = Int(0), .Outcome = outcome}; }

spatial::LocationID At(model::ExprValue v) { return spatial::LocationID(v.I); }

// Why two locations cannot be measured on the shape, or nullopt when they can.
std::optional<Outcome> Unmeasurable(spatial::LocationID a, spatial::LocationID b, const spatial::Shape& shape) {
  // Tested before the shape, so an unplaced location paired with one off a torus answers
  // kUnplaced, not kOutOfBounds.
  if (!a.Placed() || !b.Placed()) return Outcome::kUnplaced;
  if (!shape.Measurable(a, b)) return Outcome::kOutOfBounds;
  return std::nullopt;
}

}  // namespace

model::ExprValue Location(spatial::LocationID at) { return Int(at.Value()); }

Answer Manhattan(model::ExprValue a, model::ExprValue b, const spatial::Shape& shape) {
  if (auto why = Unmeasurable(At(a), At(b), shape)) return Failed(*why);
  return Ok(Int(shape.Manhattan(At(a), At(b))));
}

Answer Chebyshev(model::ExprValue a, model::ExprValue b, const spatial::Shape& shape) {
  if (auto why = Unmeasurable(At(a), At(b), shape)) return Failed(*why);
  return Ok(Int(shape.Chebyshev(At(a), At(b))));
}

Answer Euclidean(model::ExprValue a, model::ExprValue b, const spatial::Shape& shape) {
  if (auto why = Unmeasurable(At(a), At(b), shape)) return Failed(*why);
  return Ok(Float(shape.Euclidean(At(a), At(b))));
}

Answer Direction(model::ExprValue a, model::ExprValue b, const spatial::Shape& shape) {
  if (auto why = Unmeasurable(At(a), At(b), shape)) return Failed(*why);
  return Ok(Int(static_cast<int64_t>(shape.Direction(At(a), At(b)))));
}

Answer LocatedAt(model::ExprValue row, model::ExprValue col) {
  // The range test runs on the full 64-bit values, before anything is narrowed to 32 bits.
  const std::optional<spatial::LocationID> at = GridLocation(row.I, col.I);
  if (!at) return Failed(Outcome::kOutOfBounds);
  return Ok(Location(*at));
}

Answer RowOf(model::ExprValue at) {
  const std::optional<spatial::GridPoint> point = At(at).Grid();
  if (!point) return Failed(Outcome::kUnplaced);
  return Ok(Int(point->Row));
}

Answer ColOf(model::ExprValue at) {
  const std::optional<spatial::GridPoint> point = At(at).Grid();
  if (!point) return Failed(Outcome::kUnplaced);
  return Ok(Int(point->Col));
}

}  // namespace ot::calc
