// The evaluator's entry to the pure builtins: one builtin number, its argument values.
//
//   model::ExprValue args[] = {Int(7), Int(-3)};
//   Call(kExprFuncMod, args, spatial::Shape{});     // {int -2, ok}
//   Call(kExprFuncCellValue, args, {});             // {int 0, unsupported}: not a pure builtin
//
// Pure and thread-safe.
#pragma once

#include <span>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/spatial/shape.h"
#include "core/engine/model/value.h"

namespace ot::calc {

// The pure builtin `fn` on `args`, first argument first (numeric.h and geometry.h say what
// each computes). `shape` is the environment's, read by manhattan, chebyshev, euclidean and
// direction. Unsupported for a builtin that is not pure (answered by the environment, by
// jumps, at load time or by a draw), for a number outside the table, and when `args` holds
// fewer values than the builtin takes.
Answer Call(model::ExprFunc fn, std::span<const model::ExprValue> args, const spatial::Shape& shape);

}  // namespace ot::calc
