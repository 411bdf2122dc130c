#include "core/engine/faker/token.h"

#include "base/printfmt/printfmt.h"

namespace ot::faker {

Scan NextToken(std::string_view tmpl, size_t from, Token& token) {
  // Plain loops rather than find(): tokens are short, and this runs for every render.
  size_t open = from;
  while (open < tmpl.size() && tmpl[open] != '{') ++open;
  if (open == tmpl.size()) return Scan::kDone;
  size_t colon = 0;  // the first ':' after the "{", 0 while none is seen
  int depth = 0;
  for (size_t i = open; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c == '{') {
      ++depth;
    } else if (c == ':') {
      if (colon == 0) colon = i;
    } else if (c == '}' && --depth == 0) {
      token.begin = open;
      token.end = i + 1;
      if (colon == 0) {
        token.name = tmpl.substr(open + 1, i - open - 1);
        token.params = {};
      } else {
        token.name = tmpl.substr(open + 1, colon - open - 1);
        token.params = tmpl.substr(colon + 1, i - colon - 1);
      }
      return Scan::kToken;
    }
  }
  return Scan::kUnterminated;
}

Error UnterminatedBrace(std::string_view tmpl) { return printfmt::Errorf("unterminated '{' in template %q", tmpl); }

}  // namespace ot::faker
