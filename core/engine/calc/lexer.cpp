#include "core/engine/calc/lexer.h"

#include "base/gofmt/gofmt.h"

namespace ot::calc {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }
bool IsNamePart(char c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte as a character code below 256, which %q prints as a character literal.
int CharCode(char c) { return static_cast<unsigned char>(c); }

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  Lexed Run() {
    while (at_ < size()) {
      const char c = src_[at_];
      if (IsSpace(c)) {
        ++at_;
      } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '%' || c == '(' || c == ')' || c == ',') {
        Push(TokKind::kTokOp, src_.substr(at_, 1), at_);
        ++at_;
      } else if (c == '<' || c == '>' || c == '=' || c == '!') {
        if (at_ + 1 < size() && src_[at_ + 1] == '=') {
          Push(TokKind::kTokOp, src_.substr(at_, 2), at_);
          at_ += 2;
        } else if (c == '<' || c == '>') {
          Push(TokKind::kTokOp, src_.substr(at_, 1), at_);
          ++at_;
        } else {
          return Fail(at_, gofmt::Errorf("unexpected character %q at offset %d (the comparisons are < <= > >= == !=)",
                                         CharCode(c), at_));
        }
      } else if (IsDigit(c) || (c == '.' && at_ + 1 < size() && IsDigit(src_[at_ + 1]))) {
        if (auto failed = Number()) return std::move(*failed);
      } else if (c == '"' || c == '\'') {
        const size_t close = src_.find(c, at_ + 1);
        if (close == std::string_view::npos) {
          return Fail(at_, gofmt::Errorf("the quoted name opened at offset %d is not closed", at_));
        }
        Push(TokKind::kTokStr, src_.substr(at_ + 1, close - at_ - 1), at_);
        at_ = close + 1;
      } else if (IsNameStart(c)) {
        const int64_t start = at_;
        while (at_ < size() && IsNamePart(src_[at_])) ++at_;
        Push(TokKind::kTokName, src_.substr(start, at_ - start), start);
      } else {
        return Fail(at_, gofmt::Errorf("unexpected character %q at offset %d", CharCode(c), at_));
      }
    }
    out_.Tokens.push_back(ExprTok{.Kind = TokKind::kTokEOF, .Pos = size()});
    return std::move(out_);
  }

 private:
  int64_t size() const { return static_cast<int64_t>(src_.size()); }

  void Push(TokKind kind, std::string_view text, int64_t pos) {
    out_.Tokens.push_back(ExprTok{.Kind = kind, .Text = std::string(text), .Pos = pos});
  }

  Lexed Fail(int64_t pos, Error err) {
    out_.Tokens.push_back(ExprTok{.Kind = TokKind::kTokEOF, .Pos = pos});
    out_.Err = std::move(err);
    return std::move(out_);
  }

  // Digits and dots, then an optional exponent: e or E, one optional sign, digits. Whether the
  // text is a valid number is for the compiler to judge; here it must only not run into a name.
  std::optional<Lexed> Number() {
    const int64_t start = at_;
    while (at_ < size() && (IsDigit(src_[at_]) || src_[at_] == '.')) ++at_;
    if (at_ < size() && (src_[at_] == 'e' || src_[at_] == 'E')) {
      ++at_;
      if (at_ < size() && (src_[at_] == '+' || src_[at_] == '-')) ++at_;
      while (at_ < size() && IsDigit(src_[at_])) ++at_;
    }
    // The end token goes to the offending character, so inspection before it still works.
    if (at_ < size() && IsNameStart(src_[at_])) {
      return Fail(at_, gofmt::Errorf("malformed number %q at offset %d", src_.substr(start, at_ + 1 - start), start));
    }
    Push(TokKind::kTokNum, src_.substr(start, at_ - start), start);
    return std::nullopt;
  }

  std::string_view src_;
  int64_t at_ = 0;
  Lexed out_{};
};

}  // namespace

Lexed LexExpr(std::string_view src) { return Lexer(src).Run(); }

std::string Describe(const ExprTok& tok) {
  switch (tok.Kind) {
    case TokKind::kTokEOF:
      return "end of expression";
    case TokKind::kTokNum:
    case TokKind::kTokName:
    case TokKind::kTokOp:
    case TokKind::kTokStr:
      return gofmt::Quote(tok.Text);
  }
  return gofmt::Quote(tok.Text);
}

}  // namespace ot::calc
