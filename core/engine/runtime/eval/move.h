// Where a move action takes an entity, and the location an expression names.
//
//   auto eval_program = [&](const model::ExprProgram& p) { return calc::Eval(p, &regs, operands); };
//   Destination d = MoveDestination(world, world.Frame(action.Reads.Other), spec.Step, from, eval_program);
//   if (d.Outcome == calc::Outcome::kOK) { ... write d.To into the field, world.Move(m, live_from, d.To) ... }
//
// The live world says whether a neighbour exists; the reading world (the snapshot when the
// action reads other entities in the snapshot frame and the world keeps one) says whether the
// way is open or the destination admits the entity. Pure: nothing is moved here.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/families.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/runtime/space/world.h"

namespace ot::eval {

// A destination and how it was found; To is unplaced whenever Outcome is not ok. Cell is the
// index of To where LocationOf found it (-1 otherwise).
struct Destination {
  spatial::LocationID To{};
  calc::Outcome Outcome = calc::Outcome::kOK;
  int64_t Cell = -1;
};

// The integer value of an evaluation's answer: a float answer is narrowing.
inline calc::Answer AsInt(calc::Answer got) {
  if (got.Outcome == calc::Outcome::kOK && got.Value.Float) {
    return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kNarrowing};
  }
  return got;
}

// The location an answer names, with its cell: unplaced for an unplaced value, out_of_bounds
// for one the environment does not index, the answer's own outcome when it failed. Inline, as
// AsInt: every move to a location and every layer write resolves its cell through it.
[[gnu::always_inline]] inline Destination LocationOf(const space::World& world, calc::Answer got) {
  got = AsInt(got);
  if (got.Outcome != calc::Outcome::kOK) return Destination{.To = {}, .Outcome = got.Outcome};
  const spatial::LocationID at(got.Value.I);
  if (!at.Placed()) return Destination{.To = {}, .Outcome = calc::Outcome::kUnplaced};
  const std::optional<int64_t> cell = world.Index(at);
  if (!cell) return Destination{.To = {}, .Outcome = calc::Outcome::kOutOfBounds};
  return Destination{.To = at, .Outcome = calc::Outcome::kOK, .Cell = *cell};
}

// The destination of a move step from `from`. `eval_program` runs a program and gives its
// answer: calc::Answer(const model::ExprProgram&). Inline: a move action runs it per entity
// step, and its caller's program evaluation is inlined into it.
template <class EvalProgram>
[[gnu::always_inline]] inline Destination MoveDestination(const space::World& live, const space::World& reading,
                                                          const model::MoveStep& step, spatial::LocationID from,
                                                          EvalProgram&& eval_program) {
  using calc::Outcome;
  const auto fail = [](Outcome outcome) { return Destination{.To = {}, .Outcome = outcome}; };
  if (std::holds_alternative<model::MoveLeave>(step)) {
    if (!from.Placed()) return fail(Outcome::kUnplaced);
    return Destination{};
  }
  if (const auto* to = std::get_if<model::MoveTo>(&step); to != nullptr && to->Dest != nullptr) {
    const Destination dest = LocationOf(live, eval_program(*to->Dest));
    if (dest.Outcome != Outcome::kOK) return dest;
    if (!reading.Admits(from, dest.To)) return fail(Outcome::kBlocked);
    return dest;
  }
  if (const auto* by = std::get_if<model::MoveBy>(&step); by != nullptr && by->Direction != nullptr) {
    if (!from.Placed()) return fail(Outcome::kUnplaced);
    const calc::Answer got = AsInt(eval_program(*by->Direction));
    if (got.Outcome != Outcome::kOK) return fail(got.Outcome);
    const int64_t direction = got.Value.I;
    if (direction == 0) return fail(Outcome::kBlocked);
    spatial::LocationID next{};
    if (!live.NeighbourInto(from, direction, next)) return fail(Outcome::kOutOfBounds);
    if (!reading.OpenEverywhere() && !reading.Open(from, direction)) return fail(Outcome::kBlocked);
    return Destination{.To = next, .Outcome = Outcome::kOK};
  }
  return fail(Outcome::kUnsupported);
}

}  // namespace ot::eval
