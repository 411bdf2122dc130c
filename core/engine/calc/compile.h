// The expression compiler: source text to typed stack code for the evaluator.
//
//   EventScope ev{.Machine = walker, .Config = cfg.get()};
//   auto at = provenance::ConfigPath::Machine("Walker").State("Idle").Event("tick").Action(0);
//   Result<model::ExprProgram> p = CompileExpression("if(x > 0, 1, 2.5)", ev, Want::kWantNumber, at);
//   // p->Kind == kFloat; p->Ops: push_field x, push_const 0, gt, jump_if_zero 6, push_const 1,
//   //                            jump 7, push_const 2.5, to_float
//   CompileExpression("x +", ev, Want::kWantNumber, at).error();
//   // a Violation of Q1700 at `at`: expression "x +": expected a number, name or '(' ...
//
// Names are resolved against the scenario as far as it is built when the compile runs: the
// scope's machine, the config's parameters (folded to constants), the handled message's
// payload keys and the environment. The first problem ends the compile: the error is always one
// issue::Violation (Q17xx, or G0729..G0732 for a path), carrying `at`.
//
// A compile only reads the scope's scenario and the package tables; any number may run at
// once over a config nobody changes meanwhile.
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "core/engine/calc/non_numeric.h"
#include "core/engine/calc/scope.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::calc {

// The program of `src`: Raw the source, Ops the stack code, Kind the result kind, Depth the
// stack slots it needs (at most model's 16), Fields the own fields it reads in order of first
// use (entry i is register i; at most 16, the age field never among them).
// `want` kWantNumber refuses a location result, kWantLocation anything else (Q1731).
Result<model::ExprProgram> CompileExpression(std::string_view src, const Scope& scope, Want want,
                                             const provenance::ConfigPath& at);

}  // namespace ot::calc
