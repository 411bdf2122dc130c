// The recursive-descent parser of expressions: tokens to a syntax tree.
//
//   Result<ExprNode> root = ParseExpression("a < b + 2 * c");
//   // a < (b + (2 * c)): comparisons bind loosest, then + -, then * / %, then unary - and +.
//   ParseExpression("a < b < c").error().message();
//   // "comparison \"<\" at offset 6 follows another comparison; comparisons do not chain,
//   //  combine them with and()"
//
// Precedence levels (BinaryPrecedence): 1 the comparisons < <= > >= == != (which do not chain),
// 2 + and - (left-associative), 3 * / % (left-associative); unary - and + bind tighter than
// all. Only the first error is reported.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/calc/ast.h"
#include "core/engine/calc/lexer.h"

namespace ot::calc {

// The level of the comparisons, the loosest binary operators.
inline constexpr int kComparisonPrecedence = 1;

// The deepest nesting an expression may have. A name or number is one level; every sign,
// call, pair of parentheses and infix operator is one level above its deepest operand, so a
// flat sum of n terms (a tree leaning left) nests n levels. Parsing, compiling and freeing a
// syntax tree recurse once per level: the limit bounds the stack that any input can take.
inline constexpr int kMaxExprNesting = 128;

// The binding level of an infix operator: 1, 2 or 3 as above; 0 for any other text,
// '(' ')' ',' included, which is never taken as an infix operator.
int BinaryPrecedence(std::string_view op);

// Lexes and parses the whole of `src`: the lexer's error if lexing fails, else the parser's,
// else "unexpected %s at offset %d" when tokens are left after the root (as in `a b`).
// Nesting deeper than kMaxExprNesting fails with "nesting deeper than %d levels at offset %d;
// every parenthesis, call, sign and operator is a level" at the first token or operator past
// the limit.
Result<ExprNode> ParseExpression(std::string_view src);

// A parse over a token list that ends with an end token (as LexExpr makes it), or over a
// stream of them. Parse by
// calling ParseBinary(kComparisonPrecedence); the parser does not itself demand that every
// token was consumed: ExpectEnd checks that afterwards. Each Parse* call fails on nesting past
// kMaxExprNesting as ParseExpression says.
class ExprParser {
 public:
  explicit ExprParser(std::vector<ExprTok> toks);
  // A parse that lexes as it goes, holding only the current token: an input that fails early
  // is not lexed past where it fails. Check the source with LexError first where a lexical
  // error anywhere must win over a syntax error.
  explicit ExprParser(TokenStream stream);

  // A left operand, then every infix operator of level `lowest` or above with its right
  // operand (parsed one level higher, which makes the operators left-associative). A second
  // comparison in one call fails with "comparison %s at offset %d follows another comparison;
  // comparisons do not chain, combine them with and()".
  Result<ExprNode> ParseBinary(int lowest);
  // Prefix - gives a negation, prefix + is dropped; otherwise ParsePrimary.
  Result<ExprNode> ParseUnary();
  // A number, a quoted name, a name, a call or a parenthesised expression. Errors:
  //   "expected ')' at offset %d, got %s"
  //   "expected ',' or ')' in call to %s, got %s at offset %d"
  //   "expected a number, name or '(' at offset %d, got %s"
  Result<ExprNode> ParsePrimary();
  // Fails with "unexpected %s at offset %d" unless the current token is the end token.
  Status ExpectEnd() const;

  // The current token.
  const ExprTok& Peek() const;
  // Consumes the current token and returns it; the end token is never consumed.
  ExprTok Next();
  // Whether the current token is the operator or punctuation mark `op`.
  bool IsOp(std::string_view op) const;

 private:
  // A subtree and its nesting in levels (see kMaxExprNesting).
  struct Nested {
    ExprNode node;
    int depth = 1;
  };

  Result<Nested> Binary(int lowest);
  Result<Nested> Unary();
  Result<Nested> Primary();
  // `node` at `depth` levels, or the nesting error at `pos` when that is past the limit.
  static Result<Nested> Nest(ExprNode node, int depth, int64_t pos);

  std::vector<ExprTok> toks_;
  size_t i_ = 0;
  std::optional<TokenStream> stream_{};  // set: the tokens come from it, one at a time
  ExprTok current_{};                    // the current token of the stream
  // Operands being parsed, one inside the other (each sign, parenthesis and call argument
  // opens one): checked on the way down, so a deep input stops before its recursion does.
  int open_ = 0;
};

}  // namespace ot::calc
