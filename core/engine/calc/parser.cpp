/*
 * Parses expression text into an ExprNode tree by recursive descent with precedence climbing.
 * Binary reads operands through Unary, which handles signs and passes the rest to Primary; Primary
 * goes back to Binary for parentheses and call arguments. Tokens come from a stream or a ready
 * list, and Peek and Next hide which. Nesting is limited twice, by open_ on the way down and by
 * the depth each Nested carries back up.
 */
#include "core/engine/calc/parser.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/printfmt/printfmt.h"

namespace ot::calc {
namespace {

// One more operand open for as long as it lives.
class OpenLevel {
 public:
  // The count drops again in the destructor, so early returns on errors are covered too. Copying
  // is deleted because a copy would count down a second time.
  explicit OpenLevel(int& open) : open_(open) { ++open_; }
  ~OpenLevel() { --open_; }
  OpenLevel(const OpenLevel&) = delete;
  OpenLevel& operator=(const OpenLevel&) = delete;

 private:
  int& open_;
};

std::unexpected<Error> TooDeep(int64_t pos) {
  return Fail(
      printfmt::Errorf("nesting deeper than %d levels at offset %d; every parenthesis, call, sign and operator is a level",
                    kMaxExprNesting, pos));
}

}  // namespace

int BinaryPrecedence(std::string_view op) {
  if (op == "<" || op == "<=" || op == ">" || op == ">=" || op == "==" || op == "!=") {
    return kComparisonPrecedence;
  }
  if (op == "+" || op == "-") return 2;
  if (op == "*" || op == "/" || op == "%") return 3;
  // Zero marks anything that is no binary operator, such as ')' or ','; Binary stops there and
  // leaves the token to its caller.
  return 0;
}

Result<ExprNode> ParseExpression(std::string_view src) {
  // Runs over the source before any parsing, so an error found here is reported ahead of a syntax
  // error.
  if (std::optional<Error> err = LexError(src)) return Fail(*err);
  ExprParser parser{TokenStream(src)};
  OT_ASSIGN_OR_RETURN(ExprNode root, parser.ParseBinary(kComparisonPrecedence));
  // Binary simply stops at a token it cannot use, so without this check "x 2" would parse as x.
  OT_RETURN_IF_ERROR(parser.ExpectEnd());
  return root;
}

ExprParser::ExprParser(std::vector<ExprTok> toks) : toks_(std::move(toks)) {
  // The list should close with an end token; add one if it does not, so Peek stays in range.
  if (toks_.empty() || toks_.back().Kind != TokKind::kTokEOF) {
    toks_.push_back(ExprTok{.Kind = TokKind::kTokEOF, .Pos = toks_.empty() ? 0 : toks_.back().Pos});
  }
}

// Reads one token ahead, since Peek answers from current_.
ExprParser::ExprParser(TokenStream stream) : stream_(std::move(stream)) { current_ = stream_->Next(); }

// With a stream the reference is to current_, which the next call of Next overwrites.
const ExprTok& ExprParser::Peek() const { return stream_ ? current_ : toks_[i_]; }

ExprTok ExprParser::Next() {
  if (stream_) {
    // The end token is never consumed, so Next can be called again at the end and keeps returning
    // it.
    if (current_.Kind == TokKind::kTokEOF) return current_;
    return std::exchange(current_, stream_->Next());
  }
  ExprTok tok = toks_[i_];
  if (tok.Kind != TokKind::kTokEOF) ++i_;
  return tok;
}

bool ExprParser::IsOp(std::string_view op) const { return Peek().Kind == TokKind::kTokOp && Peek().Text == op; }

Result<ExprNode> ExprParser::ParseBinary(int lowest) {
  OT_ASSIGN_OR_RETURN(Nested got, Binary(lowest));
  return std::move(got.node);
}

Result<ExprNode> ExprParser::ParseUnary() {
  OT_ASSIGN_OR_RETURN(Nested got, Unary());
  return std::move(got.node);
}

Result<ExprNode> ExprParser::ParsePrimary() {
  OT_ASSIGN_OR_RETURN(Nested got, Primary());
  return std::move(got.node);
}

Result<ExprParser::Nested> ExprParser::Nest(ExprNode node, int depth, int64_t pos) {
  // Nodes are built only from parts already within the limit, so the check at each join is enough
  // to bound the finished tree.
  if (depth > kMaxExprNesting) return TooDeep(pos);
  return Nested{.node = std::move(node), .depth = depth};
}

// Takes operators of level `lowest` or higher. The right side is read one level higher, which
// makes equal operators group to the left: in a - b - c the right side of the first minus is just
// b, and the loop then joins (a - b) with c. In a + b * c the right side takes all of b * c.
Result<ExprParser::Nested> ExprParser::Binary(int lowest) {
  OT_ASSIGN_OR_RETURN(Nested left, Unary());
  // Local to this call, so a < b < c is refused while (a < b) < c is accepted: the parentheses are
  // parsed by a Binary of their own.
  bool compared = false;
  for (;;) {
    const ExprTok& tok = Peek();
    if (tok.Kind != TokKind::kTokOp) return left;
    const int level = BinaryPrecedence(tok.Text);
    if (level == 0 || level < lowest) return left;
    if (level == kComparisonPrecedence) {
      if (compared) {
        return Fail(
            printfmt::Errorf("comparison %s at offset %d follows another comparison; comparisons do not chain, "
                          "combine them with and()",
                          printfmt::Quote(tok.Text), tok.Pos));
      }
      compared = true;
    }
    // tok must not be used past this point, because Next may replace the token it refers to; op
    // owns its text.
    ExprTok op = Next();
    OT_ASSIGN_OR_RETURN(Nested right, Binary(level + 1));
    // A chain of operators recurses nowhere here but leans the tree left, one level per
    // operator; the compiler walks that depth, so it counts against the limit too.
    const int depth = std::max(left.depth, right.depth) + 1;
    ExprNode joined{.Kind = NodeKind::kNodeBinary, .Text = std::move(op.Text), .Pos = op.Pos};
    joined.Args.push_back(std::move(left.node));
    joined.Args.push_back(std::move(right.node));
    OT_ASSIGN_OR_RETURN(left, Nest(std::move(joined), depth, op.Pos));
  }
}

Result<ExprParser::Nested> ExprParser::Unary() {
  // Every sign, parenthesis and call argument comes back here one level deeper.
  const OpenLevel open(open_);
  // Checked before descending, which bounds the recursion itself: a long run of '(' is stopped
  // here, before any node exists to measure.
  if (open_ > kMaxExprNesting) return TooDeep(Peek().Pos);

  if (IsOp("-")) {
    const ExprTok minus = Next();
    // The operand is a Unary and not a Binary, so -x * 2 means (-x) * 2, and - - x is allowed.
    OT_ASSIGN_OR_RETURN(Nested operand, Unary());
    ExprNode neg{.Kind = NodeKind::kNodeNeg, .Text = "-", .Pos = minus.Pos};
    neg.Args.push_back(std::move(operand.node));
    return Nest(std::move(neg), operand.depth + 1, minus.Pos);
  }
  if (IsOp("+")) {
    const ExprTok plus = Next();
    OT_ASSIGN_OR_RETURN(Nested operand, Unary());
    // A plus sign leaves no node in the tree but still counts as a level.
    return Nest(std::move(operand.node), operand.depth + 1, plus.Pos);
  }
  return Primary();
}

Result<ExprParser::Nested> ExprParser::Primary() {
  ExprTok tok = Next();
  switch (tok.Kind) {
    case TokKind::kTokNum:
      return Nested{.node = {.Kind = NodeKind::kNodeNum, .Text = std::move(tok.Text), .Pos = tok.Pos}};
    case TokKind::kTokStr:
      return Nested{.node = {.Kind = NodeKind::kNodeQuoted, .Text = std::move(tok.Text), .Pos = tok.Pos}};
    case TokKind::kTokName: {
      if (!IsOp("(")) {
        return Nested{.node = {.Kind = NodeKind::kNodeName, .Text = std::move(tok.Text), .Pos = tok.Pos}};
      }
      Next();
      ExprNode call{.Kind = NodeKind::kNodeCall, .Text = std::move(tok.Text), .Pos = tok.Pos};
      int deepest = 0;
      for (;;) {
        if (IsOp(")")) {
          Next();
          return Nest(std::move(call), deepest + 1, tok.Pos);
        }
        // From the second argument on a comma is required. After it an argument must follow, so
        // f() is fine but f(1,) fails in Primary.
        if (!call.Args.empty()) {
          if (!IsOp(",")) {
            return Fail(printfmt::Errorf("expected ',' or ')' in call to %s, got %s at offset %d", call.Text,
                                      Describe(Peek()), Peek().Pos));
          }
          Next();
        }
        OT_ASSIGN_OR_RETURN(Nested arg, Binary(kComparisonPrecedence));
        deepest = std::max(deepest, arg.depth);
        call.Args.push_back(std::move(arg.node));
      }
    }
    case TokKind::kTokOp:
      if (tok.Text == "(") {
        OT_ASSIGN_OR_RETURN(Nested inner, Binary(kComparisonPrecedence));
        if (!IsOp(")")) {
          return Fail(printfmt::Errorf("expected ')' at offset %d, got %s", Peek().Pos, Describe(Peek())));
        }
        Next();
        // Parentheses only steer the grouping: the inner node is returned as it is, one level
        // deeper.
        return Nest(std::move(inner.node), inner.depth + 1, tok.Pos);
      }
      break;
    case TokKind::kTokEOF:
      break;
  }
  // The cases that move the token's text away have all returned by now, so tok can still be
  // described.
  return Fail(printfmt::Errorf("expected a number, name or '(' at offset %d, got %s", tok.Pos, Describe(tok)));
}

Status ExprParser::ExpectEnd() const {
  if (Peek().Kind == TokKind::kTokEOF) return {};
  return Fail(printfmt::Errorf("unexpected %s at offset %d", Describe(Peek()), Peek().Pos));
}

}  // namespace ot::calc
