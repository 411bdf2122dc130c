// Number literals of expressions, as the lexer cut them out.
//
//   ParseExprNumber("007");     // int 7
//   ParseExprNumber("5.");      // float 5.0
//   ParseExprNumber("1e400").error().message();   // "invalid number literal \"1e400\""
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/value.h"

namespace ot::calc {

struct ExprNumber {
  model::ExprValue Value{};
  model::ExprKind Kind = model::ExprKind::kInt;
};

// A text without '.', 'e' or 'E' is a decimal 64-bit integer (kind int), else it fails with
// "invalid integer literal %q"; any other text is a finite 64-bit float (kind float), else it
// fails with "invalid number literal %q" (an exponent out of range included).
Result<ExprNumber> ParseExprNumber(std::string_view text);

}  // namespace ot::calc
