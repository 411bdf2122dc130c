#include "core/engine/calc/inspect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ot::calc {
namespace {

using enum ParamKind;

// A source with its cursor written as '|', which the language never uses.
struct Marked {
  std::string source;
  int64_t cursor;
};

Marked Split(std::string_view marked) {
  const size_t at = marked.find('|');
  EXPECT_NE(at, std::string_view::npos) << marked;
  std::string source(marked.substr(0, at));
  source += marked.substr(at + 1);
  return {source, static_cast<int64_t>(at)};
}

struct InspectCase {
  std::string_view marked;
  ParamKind parameter;
  bool can_complete;
  std::string_view token = "";    // empty: no name under the cursor
  int64_t start = -1;             // the token's first byte; unused without a token
  std::string_view builtin = "";  // the name of the Builtin row; empty for the empty row
};

const InspectCase kInspectCases[] = {
    // Between arguments: the parameter of the argument being written.
    {"min(a, |", kParamNumber, true},
    {"cell_value(|", kParamLayer, true},
    {"node_value(|", kParamLayer, true},  // an alias reads its table row
    {"num_occupants(|", kParamMachine, true},
    // A closed call is popped: the comma after it counts for the outer call.
    {"num_occupants(abs(x), |", kParamLocation, true},
    // A grouping parenthesis has no name and is skipped.
    {"if((a + |", kParamNumber, true},
    // The innermost named frame decides, even when it is not a builtin.
    {"min(foo(|", kNoParam, true},
    {"foo(min(|", kParamNumber, true},
    // Past the last parameter, after a closed call, and outside any call.
    {"abs(1, |", kNoParam, true},
    {"min(a, 2)|", kNoParam, false},
    {"|", kNoParam, true},
    // A stray ')' pops nothing.
    {"a) + min(|", kParamNumber, true},
    // After an operand nothing more may be typed; after an operator a name may.
    {"(a)|", kNoParam, false},
    {"a |", kNoParam, false},
    {"a + |", kNoParam, true},
    {"node('a'|", kParamNode, false},
    {"node('a' |", kParamNode, false},
    // A number touching the cursor, either end included.
    {"1|2", kNoParam, false},
    {"12|", kNoParam, false},
    {"min(|12", kParamNumber, false},
    // A name under the cursor, either end included: its range, and the builtin it calls.
    {"m|in(1, 2)", kNoParam, true, "min", 0, "min"},
    {"min|(1, 2)", kNoParam, true, "min", 0, "min"},
    {"min (|", kParamNumber, true},
    {"ma|x", kNoParam, true, "max", 0},
    {"x + node_va|lue (walls, c)", kNoParam, true, "node_value", 4, "cell_value"},
    {"foo|(1)", kNoParam, true, "foo", 0},
    // The parameter is the one the name itself is written as: the call the name opens is not
    // yet open, the one around it is.
    {"min(a|b", kParamNumber, true, "ab", 4},
    {"clamp(1, ma|x(2, 3)", kParamNumber, true, "max", 9, "max"},
    // A lexical error at or after the cursor still allows inspection.
    {"min(a, |'x", kParamNumber, true},
    {"a + |$", kNoParam, true},
    {"min(1, |2x", kParamNumber, true},
    // A malformed number fails at its offending character: the cursor before that character
    // sees no token at all (the number is not kept), so an operand may be typed there.
    {"2|x", kNoParam, true},
    {"min(1, 2|x", kParamNumber, true},
};

TEST(InspectExpression, CursorTable) {
  for (const InspectCase& c : kInspectCases) {
    SCOPED_TRACE(c.marked);
    const Marked m = Split(c.marked);
    const auto got = InspectExpression(m.source, m.cursor);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Parameter, c.parameter) << String(got->Parameter);
    EXPECT_EQ(got->CanComplete, c.can_complete);
    EXPECT_EQ(got->Token, c.token);
    const int64_t start = c.token.empty() ? m.cursor : c.start;
    EXPECT_EQ(got->Start, start);
    EXPECT_EQ(got->End, start + static_cast<int64_t>(c.token.size()));
    EXPECT_EQ(got->Builtin.Name, c.builtin);
  }
}

TEST(InspectExpression, BuiltinRowIsTheWholeTableRow) {
  const auto got = InspectExpression("node_value(walls, c)", 3);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Builtin.Signature(), BuiltinAt(kExprFuncCellValue).Signature());
  EXPECT_EQ(got->Builtin.Parameter(0), kParamLayer);
}

TEST(InspectExpression, NoInspectionOutsideTheTextOrAfterALexicalError) {
  const struct {
    std::string_view source;
    int64_t cursor;
  } cases[] = {
      // clang-format off
      {"ab", -1},
      {"ab", 3},
      {"'x + a", 6},   // the quote before the cursor never closes
      {"a + $b", 6},   // an unexpected character before the cursor
      {"a + 2x", 6},   // a malformed number before the cursor
      {"a = b", 5},    // a lone '=' before the cursor
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(InspectExpression(c.source, c.cursor).has_value()) << c.source << " @" << c.cursor;
  }
  // Both ends of the text are valid cursors.
  EXPECT_TRUE(InspectExpression("ab", 0).has_value());
  EXPECT_TRUE(InspectExpression("ab", 2).has_value());
  EXPECT_TRUE(InspectExpression("", 0).has_value());
}

TEST(ParameterBefore, ReadsOnlyTokensBeforeTheLimit) {
  const Lexed lexed = LexExpr("cell_value(walls, min(a, b))");
  ASSERT_FALSE(lexed.Err.has_value());
  EXPECT_EQ(ParameterBefore(lexed.Tokens, 0), kNoParam);
  EXPECT_EQ(ParameterBefore(lexed.Tokens, 11), kParamLayer);     // just after "cell_value("
  EXPECT_EQ(ParameterBefore(lexed.Tokens, 17), kParamLocation);  // after the first comma
  EXPECT_EQ(ParameterBefore(lexed.Tokens, 25), kParamNumber);    // inside min, second argument
  EXPECT_EQ(ParameterBefore(lexed.Tokens, 27), kParamLocation);  // min closed again
  EXPECT_EQ(ParameterBefore(lexed.Tokens, 1000), kNoParam);      // everything closed
}

}  // namespace
}  // namespace ot::calc
