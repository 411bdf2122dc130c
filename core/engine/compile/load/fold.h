// Constant folding, the last pass of the build: compiled values simplified so that the runtime
// does less per entity, each replaced value's authored text kept in the source map.
//
//   ConstantLiteral(program_of("2 * 3"), ValueTypeEnum::kFloat);   // the float literal 6
//   ConstantLiteral(program_of("1.5"), ValueTypeEnum::kInt);       // nullopt: would truncate
//   SingleFieldRead(program_of("energy"));                         // FieldRead of energy
//
// Pure helpers; FoldValues (passes.h) rewrites the config in place.
#pragma once

#include <optional>

#include "core/engine/model/expr.h"
#include "core/engine/model/operand.h"
#include "core/engine/model/value.h"

namespace ot::load {

// The value of a constant program as a literal of `target`: an int constant folds into an int
// or float target, a float one into a float target only; nothing folds into any other type.
// nullopt for a program that is not constant (see calc::Constant) or a null one.
std::optional<model::Literal> ConstantLiteral(const model::ExprProgram* program, model::ValueTypeEnum target);

// The field a program reads when reading one own field is all it does; nullopt otherwise.
std::optional<model::FieldRead> SingleFieldRead(const model::ExprProgram* program);

}  // namespace ot::load
