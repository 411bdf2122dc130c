/*
 * Cuts expression text into tokens, choosing the kind of each by its first byte and moving one
 * cursor over a view of the source. Next does the choosing and hands over to Take for a token of
 * known length, to Number for literals and to End when the source runs out or a byte fits nothing.
 * End latches the stream, so later calls of Next repeat the same end token. LexExpr and LexError
 * each drain a fresh stream and read its error only after the end token, because only End sets it.
 */
#include "core/engine/calc/lexer.h"

#include <optional>
#include <string>
#include <utility>

#include "base/printfmt/printfmt.h"

namespace ot::calc {
namespace {

// Plain ASCII ranges do not depend on the locale and are well defined for bytes above 127, which
// may be negative as char.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }
bool IsNamePart(char c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte as a character code below 256, which %q prints as a character literal.
int CharCode(char c) { return static_cast<unsigned char>(c); }

}  // namespace

ExprTok TokenStream::Next() {
  if (done_) return ExprTok{.Kind = TokKind::kTokEOF, .Pos = endPos_};
  while (at_ < size()) {
    const char c = src_[at_];
    if (IsSpace(c)) {
      ++at_;
    } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '%' || c == '(' || c == ')' || c == ',') {
      return Take(TokKind::kTokOp, at_, 1, 1);
    } else if (c == '<' || c == '>' || c == '=' || c == '!') {
      // The two-byte form is tried first; otherwise a<=-b would give < and then fail on a lone =.
      // The bound check keeps the lookahead inside the view.
      if (at_ + 1 < size() && src_[at_ + 1] == '=') return Take(TokKind::kTokOp, at_, 2, 2);
      if (c == '<' || c == '>') return Take(TokKind::kTokOp, at_, 1, 1);
      return End(at_, printfmt::Errorf("unexpected character %q at offset %d (the comparisons are < <= > >= == !=)",
                                    CharCode(c), at_));
    } else if (IsDigit(c) || (c == '.' && at_ + 1 < size() && IsDigit(src_[at_ + 1]))) {
      return Number();
    } else if (c == '"' || c == '\'') {
      // Only the same quote character closes the name, and there are no escapes, so the other
      // quote may stand inside.
      const size_t close = src_.find(c, at_ + 1);
      if (close == std::string_view::npos) {
        return End(at_, printfmt::Errorf("the quoted name opened at offset %d is not closed", at_));
      }
      // Kept because at_ moves on first. In node('0:3') pos is 5 and close is 9, so at_ becomes 10
      // and the text is the 3 bytes from 6.
      const int64_t pos = at_;
      at_ = static_cast<int64_t>(close) + 1;
      return ExprTok{.Kind = TokKind::kTokStr, .Text = std::string(src_.substr(pos + 1, close - pos - 1)), .Pos = pos};
    } else if (IsNameStart(c)) {
      int64_t end = at_;
      while (end < size() && IsNamePart(src_[end])) ++end;
      return Take(TokKind::kTokName, at_, end - at_, end - at_);
    } else {
      return End(at_, printfmt::Errorf("unexpected character %q at offset %d", CharCode(c), at_));
    }
  }
  return End(size(), std::nullopt);
}

ExprTok TokenStream::Take(TokKind kind, int64_t pos, int64_t length, int64_t advance) {
  at_ = pos + advance;
  // The text is copied, so a token does not depend on the source staying alive; only the stream
  // does.
  return ExprTok{.Kind = kind, .Text = std::string(src_.substr(pos, length)), .Pos = pos};
}

ExprTok TokenStream::End(int64_t pos, std::optional<Error> err) {
  done_ = true;
  endPos_ = pos;
  err_ = std::move(err);
  return ExprTok{.Kind = TokKind::kTokEOF, .Pos = pos};
}

// Digits and dots, then an optional exponent: e or E, one optional sign, digits. Whether the
// text is a valid number is for the compiler to judge; here it must only not run into a name.
ExprTok TokenStream::Number() {
  const int64_t start = at_;
  int64_t end = at_;
  while (end < size() && (IsDigit(src_[end]) || src_[end] == '.')) ++end;
  // The exponent mark is taken even when no digits follow, so 7E is one token and 1e+-2 splits
  // into 1e+, - and 2.
  if (end < size() && (src_[end] == 'e' || src_[end] == 'E')) {
    ++end;
    if (end < size() && (src_[end] == '+' || src_[end] == '-')) ++end;
    while (end < size() && IsDigit(src_[end])) ++end;
  }
  // The end token goes to the offending character, so inspection before it still works.
  if (end < size() && IsNameStart(src_[end])) {
    // The extra byte takes in the offending character: in x + 3abc start is 4 and end is 5, so the
    // message quotes 3a.
    return End(end, printfmt::Errorf("malformed number %q at offset %d", src_.substr(start, end + 1 - start), start));
  }
  return Take(TokKind::kTokNum, start, end - start, end - start);
}

Lexed LexExpr(std::string_view src) {
  TokenStream stream(src);
  Lexed out;
  for (;;) {
    ExprTok tok = stream.Next();
    const bool end = tok.Kind == TokKind::kTokEOF;
    out.Tokens.push_back(std::move(tok));
    if (end) break;
  }
  out.Err = stream.Err();
  return out;
}

std::optional<Error> LexError(std::string_view src) {
  TokenStream stream(src);
  while (stream.Next().Kind != TokKind::kTokEOF) {
  }
  // Err refers into the local stream; returning by value copies the error before the stream is
  // destroyed.
  return stream.Err();
}

std::string Describe(const ExprTok& tok) {
  switch (tok.Kind) {
    case TokKind::kTokEOF:
      return "end of expression";
    case TokKind::kTokNum:
    case TokKind::kTokName:
    case TokKind::kTokOp:
    case TokKind::kTokStr:
      return printfmt::Quote(tok.Text);
  }
  return printfmt::Quote(tok.Text);
}

}  // namespace ot::calc
