// The expression language of scenarios: lexer, parser and builtins.
//
//   Result<ExprNode> root = ot::calc::ParseExpression("clamp(x + 1, 0, param.cap) >= 2");
//   // a ">=" node over the call of clamp and the number 2
//   ot::calc::ParseExpression("a = b").error().message();
//   // "unexpected character '=' at offset 2 (the comparisons are < <= > >= == !=)"
//
//   model::ExprFunc fn = ot::calc::LookupBuiltin("clamp");   // kExprFuncClamp
//   ot::calc::BuiltinAt(fn).Signature();   // "clamp(number, number, number) -> promoted number"
//   model::ExprValue args[] = {ot::calc::Int(5), ot::calc::Int(10), ot::calc::Int(0)};
//   ot::calc::Call(fn, args, {});          // {int 0, ok}: lo > hi gives hi
//
//   ot::random::Pcg rng(2026, 0);
//   ot::calc::Draw(&rng, ot::calc::kExprFuncRandomInt, ot::calc::Int(6));   // {an int in [0, 6), ok}
//
// Expressions have numbers, names (dots included), quoted names, + - * / %, the six
// comparisons, unary - and +, parentheses and calls of the builtins; no strings, no
// assignment, no boolean operators. Nothing here knows a scenario: names are only
// classified; the compiler resolves them.
#pragma once

#include "core/engine/calc/ast.h"
#include "core/engine/calc/builtin.h"
#include "core/engine/calc/call.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/constant.h"
#include "core/engine/calc/draw.h"
#include "core/engine/calc/geometry.h"
#include "core/engine/calc/inspect.h"
#include "core/engine/calc/lexer.h"
#include "core/engine/calc/non_numeric.h"
#include "core/engine/calc/numeric.h"
#include "core/engine/calc/op_string.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/calc/parser.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/calc/rules.h"
#include "core/engine/calc/scope.h"
