/*
 * Checks the parser at two levels. Most tests go through ParseExpression and compare tables of
 * sources with a parenthesised rendering of the tree, with a tree built by hand, or with the exact
 * error text and offset. The ExprParser tests drive the class directly, once over a token list and
 * once over a stream, because both must stop at the same token and report the same errors. Show
 * turns a tree into text that makes grouping visible, so a wrong precedence or associativity
 * appears as a moved parenthesis.
 */
#include "core/engine/calc/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/testing/status_matchers.h"

namespace ot::calc {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// Fully parenthesised form: (l op r), (-x), f(a, b), 'quoted'.
std::string Show(const ExprNode& n) {
  switch (n.Kind) {
    case NodeKind::kNodeNum:
    case NodeKind::kNodeName:
      return n.Text;
    case NodeKind::kNodeQuoted:
      // Single quotes whichever kind the source used, so node("0:3") and node('0:3') render alike.
      return "'" + n.Text + "'";
    case NodeKind::kNodeNeg:
      // at() throws when an operand is missing, so a malformed tree fails the test instead of
      // reading past the vector.
      return "(-" + Show(n.Args.at(0)) + ")";
    case NodeKind::kNodeBinary:
      return "(" + Show(n.Args.at(0)) + " " + n.Text + " " + Show(n.Args.at(1)) + ")";
    case NodeKind::kNodeCall: {
      std::string out = n.Text + "(";
      // The separator goes before every argument but the first, so pi() renders without a comma.
      for (size_t k = 0; k < n.Args.size(); ++k) out += (k ? ", " : "") + Show(n.Args[k]);
      return out + ")";
    }
  }
  // Reached only by a Kind that none of the cases above names.
  return "?";
}

TEST(ParseExpression, PrecedenceAndAssociativity) {
  struct Case {
    std::string src;
    std::string want;
  };
  // Parentheses and prefix + leave no node of their own: ((x)) renders as x and +-+x as (-x). (a <
  // b) < c is accepted because the chaining check belongs to one ParseBinary call and the
  // parentheses open another.
  const Case cases[] = {
      {"a < b + c", "(a < (b + c))"},
      {"a + b < c", "((a + b) < c)"},
      {"a - b - c", "((a - b) - c)"},
      {"a / b * c % d", "(((a / b) * c) % d)"},
      {"a + b * c - d", "((a + (b * c)) - d)"},
      {"a * b + c * d", "((a * b) + (c * d))"},
      {"a - b + c", "((a - b) + c)"},
      {"2 * (3 + 4)", "(2 * (3 + 4))"},
      {"((x))", "x"},
      {"-a * b", "((-a) * b)"},
      {"--x", "(-(-x))"},
      {"+-+x", "(-x)"},
      {"- 5", "(-5)"},
      {"1 - -1", "(1 - (-1))"},
      {"a != -b", "(a != (-b))"},
      {"-f(x) % 2", "((-f(x)) % 2)"},
      {"a == b + 1 * 2", "(a == (b + (1 * 2)))"},
      {"(a < b) == (c < d)", "((a < b) == (c < d))"},
      {"(a < b) < c", "((a < b) < c)"},
      {"f(a < b, c >= d)", "f((a < b), (c >= d))"},
      {"and(a < b, b < c) == 1", "(and((a < b), (b < c)) == 1)"},
      {"min (a, b)", "min(a, b)"},
      {"pi()", "pi()"},
      {"f(g(h()), 1)", "f(g(h()), 1)"},
      {"node('0:3')", "node('0:3')"},
      {"node(\"0:3\") == loc", "(node('0:3') == loc)"},
      {"self.owner.balance * 1e-3", "(self.owner.balance * 1e-3)"},
      {"x.", "x."},
      {"a <= b", "(a <= b)"},
      {"a >= b", "(a >= b)"},
      {"a > b", "(a > b)"},
  };
  for (const Case& c : cases) {
    const Result<ExprNode> got = ParseExpression(c.src);
    // ASSERT ends the test here because the next line reads the tree. The streamed text is
    // evaluated only on failure, which is when error() exists.
    ASSERT_TRUE(got.has_value()) << c.src << ": " << got.error().message();
    EXPECT_EQ(Show(*got), c.want) << c.src;
  }
}

// An infix node sits at its operator rather than at its left operand, a call at its name, and a
// quoted name at its opening quote with the quotes dropped from Text.
TEST(ParseExpression, NodesCarryKindTextAndOffset) {
  // a - -2 * f(x, 'q')
  // 0 2 45 7 9 11 14
  ExprNode neg{.Kind = NodeKind::kNodeNeg, .Text = "-", .Pos = 4};
  neg.Args.push_back({.Kind = NodeKind::kNodeNum, .Text = "2", .Pos = 5});
  ExprNode call{.Kind = NodeKind::kNodeCall, .Text = "f", .Pos = 9};
  call.Args.push_back({.Kind = NodeKind::kNodeName, .Text = "x", .Pos = 11});
  call.Args.push_back({.Kind = NodeKind::kNodeQuoted, .Text = "q", .Pos = 14});
  ExprNode mul{.Kind = NodeKind::kNodeBinary, .Text = "*", .Pos = 7};
  // push_back copies the operand as it stands, so each subtree must be complete before it goes
  // into its parent; the order of the pushes is left, then right.
  mul.Args.push_back(neg);
  mul.Args.push_back(call);
  ExprNode want{.Kind = NodeKind::kNodeBinary, .Text = "-", .Pos = 2};
  want.Args.push_back({.Kind = NodeKind::kNodeName, .Text = "a", .Pos = 0});
  want.Args.push_back(mul);

  const Result<ExprNode> got = ParseExpression("a - -2 * f(x, 'q')");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Compares the whole trees, so a wrong kind, text, offset or child order anywhere below the root
  // is meant to show up here.
  EXPECT_EQ(*got, want);
}

TEST(ParseExpression, ErrorsNameTheirOffset) {
  struct Case {
    std::string src;
    std::string message;
    int64_t pos;
  };
  const std::string no_chain = " follows another comparison; comparisons do not chain, combine them with and()";
  // In a < b + c >= d the right operand of < is parsed at level 2 and takes b + c, so the same
  // call then meets >= at offset 10. In a < (b < c) < d the inner comparison belongs to another
  // call, so the one blamed is the outer one at offset 12. a <> b lexes as two operators, and the
  // > stands where an operand is due.
  const Case cases[] = {
      {"", "expected a number, name or '(' at offset 0, got end of expression", 0},
      {"   ", "expected a number, name or '(' at offset 3, got end of expression", 3},
      {"a +", "expected a number, name or '(' at offset 3, got end of expression", 3},
      {"-", "expected a number, name or '(' at offset 1, got end of expression", 1},
      {"* a", "expected a number, name or '(' at offset 0, got \"*\"", 0},
      {")", "expected a number, name or '(' at offset 0, got \")\"", 0},
      {"a <> b", "expected a number, name or '(' at offset 3, got \">\"", 3},
      {"f(,)", "expected a number, name or '(' at offset 2, got \",\"", 2},
      {"f(a,)", "expected a number, name or '(' at offset 4, got \")\"", 4},
      {"a < b < c", "comparison \"<\" at offset 6" + no_chain, 6},
      {"a == b != c", "comparison \"!=\" at offset 7" + no_chain, 7},
      {"a < b + c >= d", "comparison \">=\" at offset 10" + no_chain, 10},
      {"a < (b < c) < d", "comparison \"<\" at offset 12" + no_chain, 12},
      {"f(a < b < c)", "comparison \"<\" at offset 8" + no_chain, 8},
      {"(a + b", "expected ')' at offset 6, got end of expression", 6},
      {"(a b)", "expected ')' at offset 3, got \"b\"", 3},
      {"(a, b)", "expected ')' at offset 2, got \",\"", 2},
      {"f(a b)", "expected ',' or ')' in call to f, got \"b\" at offset 4", 4},
      {"g.h(1 'x')", "expected ',' or ')' in call to g.h, got \"x\" at offset 6", 6},
      {"f(a", "expected ',' or ')' in call to f, got end of expression at offset 3", 3},
      {"a b", "unexpected \"b\" at offset 2", 2},
      {"1 2", "unexpected \"2\" at offset 2", 2},
      {"2 x", "unexpected \"x\" at offset 2", 2},
      {"f(x))", "unexpected \")\" at offset 4", 4},
      {"f(a)(b)", "unexpected \"(\" at offset 4", 4},
      {"1e5.3", "unexpected \".3\" at offset 3", 3},
      {"'a' 'b'", "unexpected \"b\" at offset 4", 4},
      {"a, b", "unexpected \",\" at offset 1", 1},
      // The lexer's errors come first.
      {"a = b", "unexpected character '=' at offset 2 (the comparisons are < <= > >= == !=)", 2},
      {"2x + (", "malformed number \"2x\" at offset 0", 0},
      {"f('a", "the quoted name opened at offset 2 is not closed", 2},
      // Also when they lie past a syntax error, which a parse that lexes as it goes meets first.
      {"a b = c", "unexpected character '=' at offset 4 (the comparisons are < <= > >= == !=)", 4},
      {"(a, b) + 'x", "the quoted name opened at offset 9 is not closed", 9},
  };
  for (const Case& c : cases) {
    const Result<ExprNode> got = ParseExpression(c.src);
    // Show(*got) is evaluated only when the assertion fails, that is, only when there is a tree to
    // show.
    ASSERT_FALSE(got.has_value()) << c.src << " parsed as " << Show(*got);
    EXPECT_EQ(got.error().message(), c.message) << c.src;
    // The comparison above already fixes the full text; this one ties the pos column of the table
    // to it.
    EXPECT_NE(got.error().message().find("offset " + std::to_string(c.pos)), std::string::npos) << c.src;
  }
}

// A count of zero or less gives an empty string, so a flat sum of one term is just x.
std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += text;
  return out;
}

// Each shape at the deepest nesting accepted parses; one level more fails at the token (or
// the operator, sign, parenthesis or call) that goes past the limit.
TEST(ParseExpression, NestingStopsAtTheLimit) {
  constexpr int n = kMaxExprNesting;
  // A flat sum of `terms` terms nests `terms` levels: the tree leans left.
  const auto flat = [](int terms) { return "x" + Repeat("+x", terms - 1); };
  struct Case {
    std::string shape;
    std::string deepest;
    std::string over;
    int64_t pos;
  };
  // With n = 128, 127 parentheses around x make 128 levels, and one more puts x, at offset 128,
  // past the limit. Each "f(1," is four characters, so the 128th call starts at 508 and its
  // argument 1, at 510 = 4n - 2, is the first token too deep. In a flat sum operator k sits at 2k
  // - 1, and the 128th, at 255, would make level 129. With " + x" operator k sits at 4k - 2, again
  // 510 for the 128th.
  const Case cases[] = {
      {"parentheses", Repeat("(", n - 1) + "x" + Repeat(")", n - 1), Repeat("(", n) + "x" + Repeat(")", n), n},
      {"signs", Repeat("-", n - 1) + "x", Repeat("-", n) + "x", n},
      {"plus signs", Repeat("+", n - 1) + "x", Repeat("+", n) + "x", n},
      {"calls", Repeat("f(", n - 1) + "x" + Repeat(")", n - 1), Repeat("f(", n) + "x" + Repeat(")", n), 2 * n},
      {"later argument", Repeat("f(1,", n - 1) + "x" + Repeat(")", n - 1), Repeat("f(1,", n) + "x" + Repeat(")", n),
       4 * n - 2},
      {"flat sum", flat(n), flat(n + 1), 2 * n - 1},
      // Found on the way back up: the sum inside is within the limit, what wraps it is not.
      {"sign over a sum", "-(" + flat(n - 2) + ")", "-(" + flat(n - 1) + ")", 0},
      {"parentheses over a sum", "(" + flat(n - 1) + ")", "x+(" + flat(n) + ")", 2},
      {"call over a sum", "f(" + flat(n - 1) + ")", "f(" + flat(n) + ")", 0},
      // The hostile shapes stop at the limit, however far they go.
      {"7000 parentheses", "x", Repeat("(", 7000) + "x" + Repeat(")", 7000), n},
      {"10000 terms", "x", "x" + Repeat(" + x", 9999), 4 * n - 2},
  };
  const std::string tail = " levels at offset ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const Result<ExprNode> deepest = ParseExpression(c.deepest);
    // EXPECT rather than ASSERT, so the source past the limit is still checked when the deepest
    // one fails to parse.
    EXPECT_TRUE(deepest.has_value()) << deepest.error().message();
    const Result<ExprNode> over = ParseExpression(c.over);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), "nesting deeper than " + std::to_string(n) + tail + std::to_string(c.pos) +
                                          "; every parenthesis, call, sign and operator is a level");
  }
}

// A parser over a whole token list and one that lexes as it goes behave alike.
ExprParser ParserOf(std::string_view src, bool streamed) {
  // Only the tokens of the list are taken and a lexical error is not looked at, so src must be
  // text that lexes. Both branches build the parser in place as the returned value.
  return streamed ? ExprParser(TokenStream(src)) : ExprParser(LexExpr(src).Tokens);
}

TEST(ExprParser, LeavesTrailingTokensToTheCaller) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "listed");
    ExprParser parser = ParserOf("a b", streamed);
    // b has precedence 0 and so cannot continue the expression: the call returns a as the root and
    // leaves b as the current token.
    const Result<ExprNode> root = parser.ParseBinary(kComparisonPrecedence);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->Text, "a");
    EXPECT_EQ(parser.Peek().Text, "b");
    // ParseBinary succeeded although a token is left; the error comes only from this separate
    // check.
    EXPECT_THAT(parser.ExpectEnd(), StatusIs("unexpected \"b\" at offset 2"));
  }
}

TEST(ExprParser, NextStopsAtTheEnd) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "listed");
    ExprParser parser = ParserOf("x", streamed);
    EXPECT_EQ(parser.Next().Text, "x");
    // The first call to Next took x, so this one and the one after it both return the end token,
    // which stays current.
    EXPECT_EQ(parser.Next().Kind, TokKind::kTokEOF);
    EXPECT_EQ(parser.Next().Kind, TokKind::kTokEOF);
    // The end token's offset is the length of the source, 1 for "x"; errors at the end of an
    // expression report that offset.
    EXPECT_EQ(parser.Peek().Pos, 1);
    EXPECT_THAT(parser.ExpectEnd(), IsOk());
  }
}

TEST(ExprParser, ParseBinaryFromAHigherLevelStopsAtLooserOperators) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "listed");
    ExprParser parser = ParserOf("a * b + c", streamed);
    // Level 3 admits * / % only, so the + of level 2 ends the call and stays unconsumed for the
    // caller.
    const Result<ExprNode> root = parser.ParseBinary(3);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(Show(*root), "(a * b)");
    EXPECT_TRUE(parser.IsOp("+"));
  }
}

TEST(BinaryPrecedence, Levels) {
  struct Case {
    std::string op;
    int level;
  };
  // Level 0 lies below kComparisonPrecedence, so a parse asking for level 1 or above stops at such
  // a text. A lone = is among them: only == compares.
  const Case cases[] = {
      {"<", 1}, {"<=", 1}, {">", 1}, {">=", 1}, {"==", 1}, {"!=", 1}, {"+", 2}, {"-", 2},
      {"*", 3}, {"/", 3},  {"%", 3}, {"(", 0},  {")", 0},  {",", 0},  {"=", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(BinaryPrecedence(c.op), c.level) << c.op;
}

}  // namespace
}  // namespace ot::calc
