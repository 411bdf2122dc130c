// Editor support: what an expression holds at a cursor.
//
//   auto in = InspectExpression("min(a, ", 7);
//   // in->Token "", in->Start == in->End == 7, in->Parameter kParamNumber (min's second
//   // parameter), in->CanComplete true
//   InspectExpression("min(1, 2)", 1)->Builtin.Name;   // "min": the name under the cursor is called
//   InspectExpression("'x + a", 6);                     // nullopt: the quote before the cursor never closes
//
// Works on tokens only and knows no scenario: names are not resolved, only builtin names are
// looked up. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/lexer.h"

namespace ot::calc {

// What the editor needs to know at a cursor.
struct ExpressionInspection {
  // The name under the cursor, or empty.
  std::string Token{};
  // The byte range of that name; both equal to the cursor when there is none.
  int64_t Start = 0;
  int64_t End = 0;
  // The kind of the builtin argument being written at the cursor; kNoParam outside a call.
  ParamKind Parameter = ParamKind::kNoParam;
  // The row of the builtin whose name is under the cursor when a "(" follows it (aliases
  // applied); else the empty row.
  calc::Builtin Builtin{};
  // Whether a name may be typed at the cursor.
  bool CanComplete = false;
};

// Inspects `source` at byte offset `cursor`. nullopt when the cursor lies outside 0..size or
// lexing fails before the cursor; a lexical error at or after the cursor does not stop the
// inspection, which then uses the tokens read before the error.
std::optional<ExpressionInspection> InspectExpression(std::string_view source, int64_t cursor);

// The kind of parameter expected for the innermost named call left open by the tokens that
// begin before `limit`: the builtin's parameter at the argument being written (kNoParam past
// its last one, or when the name is not a builtin). Grouping parentheses are skipped.
ParamKind ParameterBefore(std::span<const ExprTok> tokens, int64_t limit);

}  // namespace ot::calc
