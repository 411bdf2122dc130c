// The printed form of compiled stack code, one line per operation, for listings and tests.
//
//   ProgramLines(walker, CompileExpression("if(x > 0, 1, 2.5)", ...).value());
//   // push_field x (int)      0
//   // push_const 0            1
//   // gt                      2
//   // jump_if_zero 6          3   jump targets are line indices
//   // push_const 1            4
//   // jump 7                  5
//   // push_const 2.5          6
//   // to_float                7
//
// Floats print in Go's shortest %g form (1e+06, 0.0001, 1e-05). Pure and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "core/engine/model/expr.h"
#include "core/engine/model/machine.h"

namespace ot::calc {

// One operation as text. `machine` (may be null) names the fields push_field reads; without
// it, or for an index outside its fields, the name prints empty. An operation code outside
// 1..25 prints "unknown".
std::string OpString(const model::StateMachine* machine, const model::ExprOp& op);

// What a call_env line ends with: " [layer %d]" when the operation names a layer, else
// " [machine %d]" when it names a machine, else nothing.
std::string EnvNames(const model::ExprOp& op);

// OpString of every operation of `program`, in order: line i is operation i.
std::vector<std::string> ProgramLines(const model::StateMachine* machine, const model::ExprProgram& program);

}  // namespace ot::calc
