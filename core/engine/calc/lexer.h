// The lexer of expressions: source bytes to tokens.
//
//   Lexed l = LexExpr("min(a, 2) <= 'x'");
//   // l.Tokens: name "min" @0, op "(" @3, name "a" @4, op "," @5, num "2" @7, op ")" @8,
//   //           op "<=" @10, str "x" @13, end @16; l.Err is empty.
//   LexExpr("a = b").Err->message();
//   // "unexpected character '=' at offset 2 (the comparisons are < <= > >= == !=)"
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

// Cuts `src` into tokens. The errors are
//   "unexpected character %q at offset %d (the comparisons are < <= > >= == !=)"  (lone = or !)
//   "malformed number %q at offset %d"             (a number run into a letter or _)
//   "the quoted name opened at offset %d is not closed"
//   "unexpected character %q at offset %d"         (any other byte)
Lexed LexExpr(std::string_view src);

// The token as error messages name it: "end of expression" for the end token, otherwise its
// text in double quotes with backslash escapes.
std::string Describe(const ExprTok& tok);

}  // namespace ot::calc
