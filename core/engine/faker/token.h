// Finding the brace tokens of a template.
//
// A token runs from a "{" to the "}" that brings the brace depth back to zero, so inner braces
// nest; its generator name is its inner text up to the first ":", and the rest after that ":"
// are the generator's parameters. A "}" outside any token is plain text.
//
//   "Hi {firstname}!"        one token: name "firstname", params ""
//   "{number:1,100}"         name "number", params "1,100"
//   "{a:{b}} }"              one token "{a:{b}}" (name "a", params "{b}"); the last "}" is text
#pragma once

#include <cstddef>
#include <string_view>

#include "base/errors/error.h"

namespace ot::faker {

struct Token {
  size_t begin = 0;  // the offset of the opening "{"
  size_t end = 0;    // one past the closing "}"
  std::string_view name;
  std::string_view params;
};

enum class Scan {
  kToken,         // `token` holds the next token
  kDone,          // no "{" at or after the start
  kUnterminated,  // a "{" whose token the text ends inside
};

// Looks for the next token at or after offset `from` (at most the text's size).
Scan NextToken(std::string_view tmpl, size_t from, Token& token);

// "unterminated '{' in template %q", quoting the whole template.
Error UnterminatedBrace(std::string_view tmpl);

}  // namespace ot::faker
