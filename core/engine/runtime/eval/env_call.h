// The environment builtins of expressions, answered by the run's world.
//
//   space::Access access{.World = world, .Search = &search};
//   calc::Answer a = EnvCall(access, model::Frame::kLive, op, x, y);   // op.Func is the builtin
//
// Reads in the snapshot frame go to the world's snapshot when it keeps one (synchronous
// updates). Nothing here fails: a question the world cannot answer is an outcome
// (out_of_bounds, unplaced, unreachable, unsupported, no_value).
#pragma once

#include <optional>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/runtime/space/access.h"
#include "core/engine/runtime/space/world.h"

namespace ot::eval {

// Every builtin, out of line: EnvCall's answer for any op.Func.
calc::Answer AnyEnvCall(const space::Access& access, model::Frame frame, const model::ExprOp& op, model::ExprValue x,
                        model::ExprValue y);

// The builtin op.Func with its first two arguments x and y. The calls expressions make for
// every neighbour of every entity (neighbour, num_occupants, cell_value) are answered here,
// inline in the evaluator that asks; the rest, and a call without a world, by AnyEnvCall.
// NeighbourOccupantsCall answers num_occupants of a neighbour as one call, and
// NeighbourCellCall cell_value of a neighbour, from the world FrameWorld chose.
[[gnu::always_inline]] inline calc::Answer EnvCall(const space::Access& access, model::Frame frame,
                                                   const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
  using calc::Answer;
  using calc::Outcome;
  if (access.World == nullptr) [[unlikely]]
    return AnyEnvCall(access, frame, op, x, y);
  const spatial::LocationID at(x.Float ? static_cast<int64_t>(x.F) : x.I);
  switch (op.Func) {
    case calc::kExprFuncNeighbour: {
      if (!at.Placed()) return Answer{.Value = {}, .Outcome = Outcome::kUnplaced};
      const std::optional<spatial::LocationID> n =
          access.World->Frame(frame).Neighbour(at, y.Float ? static_cast<int64_t>(y.F) : y.I);
      if (!n) return Answer{.Value = {}, .Outcome = Outcome::kOutOfBounds};
      return Answer{.Value = {.Float = false, .I = n->Value()}};
    }
    case calc::kExprFuncNumOccupants: {
      if (!at.Placed()) return Answer{.Value = {}, .Outcome = Outcome::kUnplaced};
      const std::optional<int64_t> n = access.World->Frame(frame).Occupants(op.Machine, at);
      if (!n) return Answer{.Value = {}, .Outcome = Outcome::kOutOfBounds};
      return Answer{.Value = {.Float = false, .I = *n}};
    }
    case calc::kExprFuncCellValue: {
      if (!at.Placed()) return Answer{.Value = {}, .Outcome = Outcome::kUnplaced};
      const std::optional<spatial::Number> v = access.World->Frame(frame).Read(op.Layer, at);
      if (!v) return Answer{.Value = {}, .Outcome = Outcome::kOutOfBounds};
      return Answer{.Value = {.Float = v->Float, .I = v->Float ? 0 : v->I, .F = v->F}};
    }
    default:
      return AnyEnvCall(access, frame, op, x, y);
  }
}

// The world that answers reads in `frame` (see World::Frame); null without a world. Callers
// that make many calls in one frame choose it once.
inline const space::World* FrameWorld(const space::Access& access, model::Frame frame) {
  return access.World == nullptr ? nullptr : &access.World->Frame(frame);
}

namespace env_detail {

// What `read(world, at)` answers for the location x, as the calls on neighbour's answer would
// reach it: no_value without a world and unplaced for an unplaced x, as neighbour answers them.
template <class Read>
[[gnu::always_inline]] inline calc::Answer OnPlaced(const space::World* reading, model::ExprValue x, Read read) {
  using calc::Answer;
  using calc::Outcome;
  if (reading == nullptr) [[unlikely]]
    return Answer{.Value = {}, .Outcome = Outcome::kNoValue};
  const spatial::LocationID at(x.Float ? static_cast<int64_t>(x.F) : x.I);
  if (!at.Placed()) return Answer{.Value = {}, .Outcome = Outcome::kUnplaced};
  return read(*reading, at);
}

// What `read(world, at, direction)` answers for the neighbour of x in direction y, as OnPlaced.
template <class Read>
[[gnu::always_inline]] inline calc::Answer OnNeighbour(const space::World* reading, model::ExprValue x,
                                                       model::ExprValue y, Read read) {
  return OnPlaced(
      reading, x, [&](const space::World& w, spatial::LocationID at) __attribute__((always_inline)) {
        return read(w, at, y.Float ? static_cast<int64_t>(y.F) : y.I);
      });
}

}  // namespace env_detail

// neighbour(at, direction), num_occupants(op.Machine, at) and cell_value(op.Layer, at) of int
// arguments read from `reading`, FrameWorld's world of the call's frame: EnvCall's answers and
// outcomes (no_value without a world), for the run form's direct reads.
[[gnu::always_inline]] inline calc::Answer NeighbourOfCall(const space::World* reading, int64_t at, int64_t direction) {
  return env_detail::OnPlaced(
      reading, model::ExprValue{.Float = false, .I = at},
      [&](const space::World& w, spatial::LocationID from) __attribute__((always_inline)) {
        spatial::LocationID next{};
        if (!w.NeighbourInto(from, direction, next))
          return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
        return calc::Answer{.Value = {.Float = false, .I = next.Value()}};
      });
}
[[gnu::always_inline]] inline calc::Answer NeighbourAtCall(const space::World* reading, int64_t at, int64_t i) {
  return env_detail::OnPlaced(
      reading, model::ExprValue{.Float = false, .I = at},
      [&](const space::World& w, spatial::LocationID from) __attribute__((always_inline)) {
        const std::optional<spatial::LocationID> next = w.NeighbourAt(from, i);
        if (!next) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
        return calc::Answer{.Value = {.Float = false, .I = next->Value()}};
      });
}
[[gnu::always_inline]] inline calc::Answer OccupantsCall(const space::World* reading, const model::ExprOp& op,
                                                         int64_t at) {
  return env_detail::OnPlaced(
      reading, model::ExprValue{.Float = false, .I = at},
      [&](const space::World& w, spatial::LocationID cell) __attribute__((always_inline)) {
        const std::optional<int64_t> n = w.Occupants(op.Machine, cell);
        if (!n) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
        return calc::Answer{.Value = {.Float = false, .I = *n}};
      });
}
[[gnu::always_inline]] inline calc::Answer CellCall(const space::World* reading, const model::ExprOp& op, int64_t at) {
  return env_detail::OnPlaced(
      reading, model::ExprValue{.Float = false, .I = at},
      [&](const space::World& w, spatial::LocationID cell) __attribute__((always_inline)) {
        const std::optional<spatial::Number> v = w.Read(op.Layer, cell);
        if (!v) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
        return calc::Answer{.Value = {.Float = v->Float, .I = v->Float ? 0 : v->I, .F = v->F}};
      });
}

// count_neighbours(op.Layer, at), sum_neighbours(op.Layer, at), or row_of or col_of(at) of a
// topology laid out as a grid, by op.Func, read from `reading` as CellCall reads a cell:
// out_of_bounds where the world has no such location, and overflow for a sum of ints it could
// not hold.
inline calc::Answer AroundCall(const space::World* reading, const model::ExprOp& op, int64_t at) {
  return env_detail::OnPlaced(reading, model::ExprValue{.Float = false, .I = at},
                              [&](const space::World& w, spatial::LocationID cell) {
                                if (op.Func == calc::kExprFuncRowOf || op.Func == calc::kExprFuncColOf) {
                                  const std::optional<spatial::GridPoint> p = w.LatticeCoord(cell);
                                  if (!p) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
                                  const int64_t rc = op.Func == calc::kExprFuncRowOf ? p->Row : p->Col;
                                  return calc::Answer{.Value = {.Float = false, .I = rc}};
                                }
                                if (op.Func == calc::kExprFuncOutDegree) {
                                  return calc::Answer{.Value = {.Float = false, .I = w.Exits(cell)}};
                                }
                                if (op.Func == calc::kExprFuncCountNeighbours) {
                                  const std::optional<int64_t> n = w.CountNeighbours(op.Layer, cell);
                                  if (!n) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
                                  return calc::Answer{.Value = {.Float = false, .I = *n}};
                                }
                                const std::optional<space::NeighbourSum> s = w.SumNeighbours(op.Layer, cell);
                                if (!s) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
                                if (s->Inexact) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOverflow};
                                const spatial::Number& n = s->Sum;
                                return calc::Answer{.Value = {.Float = n.Float, .I = n.Float ? 0 : n.I, .F = n.F}};
                              });
}

// num_occupants(occupants.Machine, neighbour(x, y)) read from `reading`, FrameWorld's world of
// the call's frame: the answer and outcome of the two calls in turn, in one read. The lowering
// that pairs the two calls settled which they are, so nothing here switches on the builtin.
[[gnu::always_inline]] inline calc::Answer NeighbourOccupantsCall(const space::World* reading,
                                                                  const model::ExprOp& occupants, model::ExprValue x,
                                                                  model::ExprValue y) {
  // The read is inlined too: a loop of conditions inlined in more than one caller would
  // otherwise leave it a call per neighbour.
  const auto count = [&](const space::World& w, spatial::LocationID at, int64_t direction)
      __attribute__((always_inline)) {
    const std::optional<int64_t> n = w.NeighbourOccupants(occupants.Machine, at, direction);
    if (!n) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
    return calc::Answer{.Value = {.Float = false, .I = *n}};
  };
  return env_detail::OnNeighbour(reading, x, y, count);
}

// The sum of num_occupants(occupants.Machine, neighbour(x, d)) over `count` directions d
// packed in `directions` (calc::kDirectionBits each, the first lowest), read from `reading` as
// NeighbourOccupantsCall reads each: the sum of those answers, or the outcome of the first
// that fails. Every count fails alike (no world, an unplaced x, a direction without a
// neighbour), so one read of all of them answers as the first that fails would.
[[gnu::always_inline]] inline calc::Answer NeighbourOccupantsSumCall(const space::World* reading,
                                                                     const model::ExprOp& occupants, model::ExprValue x,
                                                                     uint64_t directions, int count) {
  static_assert(calc::kDirectionBits == space::kPackedDirectionBits);
  return env_detail::OnPlaced(
      reading, x, [&](const space::World& w, spatial::LocationID at) __attribute__((always_inline)) {
        const std::optional<int64_t> n = w.NeighbourOccupantsSum(occupants.Machine, at, directions, count);
        if (!n) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
        return calc::Answer{.Value = {.Float = false, .I = *n}};
      });
}

// cell_value(read.Layer, neighbour(x, y)) read from `reading`, as NeighbourOccupantsCall reads
// num_occupants.
[[gnu::always_inline]] inline calc::Answer NeighbourCellCall(const space::World* reading, const model::ExprOp& read,
                                                             model::ExprValue x, model::ExprValue y) {
  const auto cell = [&](const space::World& w, spatial::LocationID at, int64_t direction)
      __attribute__((always_inline)) {
    const std::optional<spatial::Number> v = w.NeighbourRead(read.Layer, at, direction);
    if (!v) return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds};
    return calc::Answer{.Value = {.Float = v->Float, .I = v->Float ? 0 : v->I, .F = v->F}};
  };
  return env_detail::OnNeighbour(reading, x, y, cell);
}

// cell_value(read.Layer, neighbour(x, d)) for each of `count` directions d packed in
// `directions` (calc::kDirectionBits each, the first lowest), read from `reading` in one call:
// put(k, a) with a what NeighbourCellCall answers for the k-th, in turn.
template <class Put>
[[gnu::always_inline]] inline void NeighbourCellsCall(const space::World* reading, const model::ExprOp& read,
                                                      model::ExprValue x, uint64_t directions, int count, Put&& put) {
  static_assert(calc::kDirectionBits == space::kPackedDirectionBits);
  const spatial::LocationID at(x.Float ? static_cast<int64_t>(x.F) : x.I);
  // No world and an unplaced x fail every read alike, as OnPlaced fails one.
  if (reading == nullptr || !at.Placed()) [[unlikely]] {
    const calc::Outcome all = reading == nullptr ? calc::Outcome::kNoValue : calc::Outcome::kUnplaced;
    for (int k = 0; k < count; ++k) put(k, calc::Answer{.Value = {}, .Outcome = all});
    return;
  }
  reading->NeighbourReads(
      read.Layer, at, directions,
      count, [&](int k, const std::optional<spatial::Number>& v) __attribute__((always_inline)) {
        put(k, v ? calc::Answer{.Value = {.Float = v->Float, .I = v->Float ? 0 : v->I, .F = v->F}}
                 : calc::Answer{.Value = {}, .Outcome = calc::Outcome::kOutOfBounds});
      });
}

}  // namespace ot::eval
