// The lexer of expressions: source bytes to tokens.
//
//   Lexed l = LexExpr("min(a, 2) <= 'x'");
//   // l.Tokens: name "min" @0, op "(" @3, name "a" @4, op "," @5, num "2" @7, op ")" @8,
//   //           op "<=" @10, str "x" @13, end @16; l.Err is empty.
//   LexExpr("a = b").Err->message();
//   // "unexpected character '=' at offset 2 (the comparisons are < <= > >= == !=)"
//   TokenStream s("a + 1");  s.Next();   // name "a" @0, one token at a time
//
// The lexer works on bytes and knows no scenario: names are only cut out, never resolved, and
// numbers are kept as written (the compiler converts them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::calc {

enum class TokKind : uint8_t {
  kTokEOF = 0,   // the end of the expression; always the last token
  kTokNum = 1,   // a number literal, text as written
  kTokName = 2,  // a name, dots included
  kTokOp = 3,    // + - * / % ( ) , < <= > >= == !=
  kTokStr = 4,   // a quoted name
};

struct ExprTok {
  TokKind Kind = TokKind::kTokEOF;
  // The token's characters; for a quoted name those between the quotes; empty for the end.
  std::string Text{};
  // Byte offset of the first character (of the opening quote for a quoted name); for the end
  // token the length of the source, or the offending character of a lexical error.
  int64_t Pos = 0;

  bool operator==(const ExprTok&) const = default;
};

// The tokens of a source and, when lexing failed, the first lexical error. The token list
// always ends with one end token: at the source's length on success, else at the offending
// character (the opening quote of an unclosed quoted name; for a malformed number the letter or
// _ it runs into, while the message names where the number starts), after the tokens before it.
struct Lexed {
  std::vector<ExprTok> Tokens{};
  std::optional<Error> Err{};
};

// Cuts a source into tokens one at a time, for a parser that may stop early: a long
// expression that fails near its start is never held whole as tokens. The source must outlive
// the stream.
class TokenStream {
 public:
  explicit TokenStream(std::string_view src) : src_(src) {}

  // The next token. After the last, the end token (at the source's length, or at the offending
  // character of a lexical error, which Err then holds), again at every call.
  ExprTok Next();
  // The lexical error the stream ended on, if any; the errors are LexExpr's.
  const std::optional<Error>& Err() const { return err_; }

 private:
  int64_t size() const { return static_cast<int64_t>(src_.size()); }
  // The token of `length` bytes at `pos`, with the stream moved `advance` bytes past pos.
  ExprTok Take(TokKind kind, int64_t pos, int64_t length, int64_t advance);
  // The end token at `pos`, the stream ended there with `err`.
  ExprTok End(int64_t pos, std::optional<Error> err);
  ExprTok Number();

  std::string_view src_;
  int64_t at_ = 0;
  bool done_ = false;
  int64_t endPos_ = 0;
  std::optional<Error> err_{};
};

// Cuts `src` into tokens. The errors are
//   "unexpected character %q at offset %d (the comparisons are < <= > >= == !=)"  (lone = or !)
//   "malformed number %q at offset %d"             (a number run into a letter or _)
//   "the quoted name opened at offset %d is not closed"
//   "unexpected character %q at offset %d"         (any other byte)
Lexed LexExpr(std::string_view src);

// The first lexical error of `src`, as LexExpr would give it, without keeping any token.
std::optional<Error> LexError(std::string_view src);

// The token as error messages name it: "end of expression" for the end token, otherwise its
// text in double quotes with backslash escapes.
std::string Describe(const ExprTok& tok);

}  // namespace ot::calc
