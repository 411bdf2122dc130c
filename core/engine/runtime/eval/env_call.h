// The environment builtins of expressions, answered by the run's world.
//
//   space::Access access{.World = world, .Search = &search};
//   calc::Answer a = EnvCall(access, model::Frame::kLive, op, x, y);   // op.Func is the builtin
//
// Reads in the snapshot frame go to the world's snapshot when it keeps one (synchronous
// updates). Nothing here fails: a question the world cannot answer is an outcome
// (out_of_bounds, unplaced, unreachable, unsupported, no_value).
#pragma once

#include "core/engine/calc/outcome.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/reads.h"
#include "core/engine/runtime/space/access.h"

namespace ot::eval {

// The builtin op.Func with its first two arguments x and y.
calc::Answer EnvCall(const space::Access& access, model::Frame frame, const model::ExprOp& op, model::ExprValue x,
                     model::ExprValue y);

}  // namespace ot::eval
