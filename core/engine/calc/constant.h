// Load-time tests of compiled programs: folding constants, and whether a result fits the place
// the compile passes store it in.
//
//   Constant(&program_of("2 * param.k + 1"));   // int 7 when k is the int parameter 3
//   Constant(&program_of("x + 1"));             // nullopt: reads an own field
//   Constant(&program_of("if(1, 5, x)"));       // int 5: the branch that reads x never runs
//   WritableTo(program_of("rate * 2"), model::ValueTypeEnum::kInt);   // false: float into int
//
// Pure and thread-safe; the programs are only read.
#pragma once

#include <optional>

#include "core/engine/calc/outcome.h"
#include "core/engine/calc/scope.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/field.h"
#include "core/engine/model/value.h"

namespace ot::calc {

// The value of `program` when it needs nothing from an entity, a message, the environment,
// the turn or the random stream and evaluates without a fault. nullopt for a null program, a
// program that draws (even on a branch that would not run), one that reads any operand, and
// one whose evaluation faults (1 / 0 stays an expression and faults when it runs).
std::optional<model::ExprValue> Constant(const model::ExprProgram* program);

// How the evaluation behind Constant ends: kOK with the value; the fault (kDivideByZero,
// kNonFinite, ...) when evaluating faults; kNoValue for a program that draws or reads anything.
// Lets a caller say why a text is no constant.
Answer FoldConstant(const model::ExprProgram& program);

// Whether `program` contains a draw from the random stream (a call_rand operation).
bool Draws(const model::ExprProgram& program);

// What an expression stored into `field` must yield: a location for a location field, a
// number otherwise (a null field included).
Want WantFor(const model::Field* field);

// Whether the result of `program` may be stored in a field or layer of value type `vt`: an int
// target takes every kind but float (a dynamic result is let through; should it give a float at
// run time, CellAs refuses it with narrowing), a float target takes every kind, and a dimension
// or absent type takes none. Location fields are the callers' to check before this.
bool WritableTo(const model::ExprProgram& program, model::ValueTypeEnum vt);

}  // namespace ot::calc
