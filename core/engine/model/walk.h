// Slot walks: every compiled expression and reference path an action, condition or state
// holds, in a fixed order, for the analyses that find what reads what.
//
//   Programs(action, [](const ExprProgram& p) { ...; return true; });   // false stops the walk
//   Paths(condition, [&](const PathExpr& p) { seen.push_back(p.Raw); return true; });
//
// The order of a walk:
//   Condition  its operand: an Expr's program, a PathRead's path, an AggregateFold's aggregate.
//   State      its dwell.
//   Action     1. a PathToSlot set-reference source's path;
//              2. the update value: an Expr's program, an AggregateFold's aggregate;
//              3. the payload cells in order: an Expr's or ExprOrElse's program;
//              4. the spawn fields in order: an Expr value's program;
//              5. its dwell;
//              6. the layer write's cell expression;
//              7. the move step: a MoveBy's direction, a MoveTo's destination.
//              The action's own Path and Bracket and its spawn reference sources are not walked.
//   Dwell      a ComputedDwell's ExprOrElse parameters Value, Min, Max, Mean, Std in that order.
//   Aggregate  each slot path in order, then each where predicate's Expr program in order.
// Absent programs and paths are passed over.
#pragma once

#include <functional>

#include "core/engine/model/action.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/path.h"
#include "core/engine/model/state.h"

namespace ot::model {

// Receives each program or path met; returns false to end the whole walk at once.
struct SlotVisitor {
  std::function<bool(const ExprProgram&)> Program{};  // empty: programs are passed over
  std::function<bool(const PathExpr&)> Path{};        // empty: paths are passed over
};

// Walks the host's slots in the order above; false when a visitor stopped the walk.
bool WalkSlots(const Action& host, const SlotVisitor& visit);
bool WalkSlots(const Condition& host, const SlotVisitor& visit);
bool WalkSlots(const State& host, const SlotVisitor& visit);

// Every path the walk meets and, for every program it meets, the Path of each operation that
// has one, in operation order; all in walk order. false when `yield` stopped it.
bool Paths(const Action& host, const std::function<bool(const PathExpr&)>& yield);
bool Paths(const Condition& host, const std::function<bool(const PathExpr&)>& yield);
bool Paths(const State& host, const std::function<bool(const PathExpr&)>& yield);

// Every program the walk meets, in walk order. false when `yield` stopped it.
bool Programs(const Action& host, const std::function<bool(const ExprProgram&)>& yield);
bool Programs(const Condition& host, const std::function<bool(const ExprProgram&)>& yield);
bool Programs(const State& host, const std::function<bool(const ExprProgram&)>& yield);

}  // namespace ot::model
