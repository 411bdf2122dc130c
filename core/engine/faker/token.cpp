#include "core/engine/faker/token.h"

#include "base/gofmt/gofmt.h"

namespace ot::faker {

Scan NextToken(std::string_view tmpl, size_t from, Token& token) {
  const size_t open = tmpl.find('{', from);
  if (open == std::string_view::npos) return Scan::kDone;
  int depth = 0;
  for (size_t i = open; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{') {
      ++depth;
    } else if (tmpl[i] == '}' && --depth == 0) {
      const std::string_view inner = tmpl.substr(open + 1, i - open - 1);
      const size_t colon = inner.find(':');
      token.begin = open;
      token.end = i + 1;
      token.name = inner.substr(0, colon);
      token.params = colon == std::string_view::npos ? std::string_view{} : inner.substr(colon + 1);
      return Scan::kToken;
    }
  }
  return Scan::kUnterminated;
}

Error UnterminatedBrace(std::string_view tmpl) { return gofmt::Errorf("unterminated '{' in template %q", tmpl); }

}  // namespace ot::faker
