#include "core/engine/calc/parser.h"

#include <utility>

#include "base/gofmt/gofmt.h"

namespace ot::calc {

int BinaryPrecedence(std::string_view op) {
  if (op == "<" || op == "<=" || op == ">" || op == ">=" || op == "==" || op == "!=") {
    return kComparisonPrecedence;
  }
  if (op == "+" || op == "-") return 2;
  if (op == "*" || op == "/" || op == "%") return 3;
  return 0;
}

Result<ExprNode> ParseExpression(std::string_view src) {
  Lexed lexed = LexExpr(src);
  if (lexed.Err) return Fail(*lexed.Err);
  ExprParser parser(std::move(lexed.Tokens));
  OT_ASSIGN_OR_RETURN(ExprNode root, parser.ParseBinary(kComparisonPrecedence));
  OT_RETURN_IF_ERROR(parser.ExpectEnd());
  return root;
}

ExprParser::ExprParser(std::vector<ExprTok> toks) : toks_(std::move(toks)) {
  // The list should close with an end token; add one if it does not, so Peek stays in range.
  if (toks_.empty() || toks_.back().Kind != TokKind::kTokEOF) {
    toks_.push_back(ExprTok{.Kind = TokKind::kTokEOF, .Pos = toks_.empty() ? 0 : toks_.back().Pos});
  }
}

const ExprTok& ExprParser::Peek() const { return toks_[i_]; }

ExprTok ExprParser::Next() {
  ExprTok tok = toks_[i_];
  if (tok.Kind != TokKind::kTokEOF) ++i_;
  return tok;
}

bool ExprParser::IsOp(std::string_view op) const {
  return Peek().Kind == TokKind::kTokOp && Peek().Text == op;
}

Result<ExprNode> ExprParser::ParseBinary(int lowest) {
  OT_ASSIGN_OR_RETURN(ExprNode left, ParseUnary());
  bool compared = false;
  for (;;) {
    const ExprTok& tok = Peek();
    if (tok.Kind != TokKind::kTokOp) return left;
    const int level = BinaryPrecedence(tok.Text);
    if (level == 0 || level < lowest) return left;
    if (level == kComparisonPrecedence) {
      if (compared) {
        return Fail(gofmt::Errorf(
            "comparison %s at offset %d follows another comparison; comparisons do not chain, "
            "combine them with and()",
            gofmt::Quote(tok.Text), tok.Pos));
      }
      compared = true;
    }
    ExprTok op = Next();
    OT_ASSIGN_OR_RETURN(ExprNode right, ParseBinary(level + 1));
    ExprNode joined{.Kind = NodeKind::kNodeBinary, .Text = std::move(op.Text), .Pos = op.Pos};
    joined.Args.push_back(std::move(left));
    joined.Args.push_back(std::move(right));
    left = std::move(joined);
  }
}

Result<ExprNode> ExprParser::ParseUnary() {
  if (IsOp("-")) {
    const ExprTok minus = Next();
    OT_ASSIGN_OR_RETURN(ExprNode operand, ParseUnary());
    ExprNode neg{.Kind = NodeKind::kNodeNeg, .Text = "-", .Pos = minus.Pos};
    neg.Args.push_back(std::move(operand));
    return neg;
  }
  if (IsOp("+")) {
    Next();
    return ParseUnary();
  }
  return ParsePrimary();
}

Result<ExprNode> ExprParser::ParsePrimary() {
  ExprTok tok = Next();
  switch (tok.Kind) {
    case TokKind::kTokNum:
      return ExprNode{.Kind = NodeKind::kNodeNum, .Text = std::move(tok.Text), .Pos = tok.Pos};
    case TokKind::kTokStr:
      return ExprNode{.Kind = NodeKind::kNodeQuoted, .Text = std::move(tok.Text), .Pos = tok.Pos};
    case TokKind::kTokName: {
      if (!IsOp("(")) {
        return ExprNode{.Kind = NodeKind::kNodeName, .Text = std::move(tok.Text), .Pos = tok.Pos};
      }
      Next();
      ExprNode call{.Kind = NodeKind::kNodeCall, .Text = std::move(tok.Text), .Pos = tok.Pos};
      for (;;) {
        if (IsOp(")")) {
          Next();
          return call;
        }
        if (!call.Args.empty()) {
          if (!IsOp(",")) {
            return Fail(gofmt::Errorf("expected ',' or ')' in call to %s, got %s at offset %d", call.Text,
                                      Describe(Peek()), Peek().Pos));
          }
          Next();
        }
        OT_ASSIGN_OR_RETURN(ExprNode arg, ParseBinary(kComparisonPrecedence));
        call.Args.push_back(std::move(arg));
      }
    }
    case TokKind::kTokOp:
      if (tok.Text == "(") {
        OT_ASSIGN_OR_RETURN(ExprNode inner, ParseBinary(kComparisonPrecedence));
        if (!IsOp(")")) {
          return Fail(gofmt::Errorf("expected ')' at offset %d, got %s", Peek().Pos, Describe(Peek())));
        }
        Next();
        return inner;
      }
      break;
    case TokKind::kTokEOF:
      break;
  }
  return Fail(gofmt::Errorf("expected a number, name or '(' at offset %d, got %s", tok.Pos, Describe(tok)));
}

Result<void> ExprParser::ExpectEnd() const {
  if (Peek().Kind == TokKind::kTokEOF) return {};
  return Fail(gofmt::Errorf("unexpected %s at offset %d", Describe(Peek()), Peek().Pos));
}

}  // namespace ot::calc
