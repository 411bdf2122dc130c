/*
 * Both functions walk UTF-8 one code point at a time with DecodeRuneAt and map each through an ICU
 * call that gives one code point back, so a mapping never expands.
 */
#include "base/text/fold.h"

#include <unicode/uchar.h>

#include "base/text/utf8.h"

namespace ot::text {

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = 0;
    size_t lb = 0;
    const char32_t ca = DecodeRuneAt(a, i, la);
    const char32_t cb = DecodeRuneAt(b, j, lb);
    if (ca != cb && u_foldCase(static_cast<UChar32>(ca), U_FOLD_CASE_DEFAULT) !=
                        u_foldCase(static_cast<UChar32>(cb), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    // The offsets advance separately because code points that fold alike can differ in length:
    // U+212A takes three bytes, "k" one.
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = DecodeRuneAt(text, at, length);
    AppendRune(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))), out);
  }
  return out;
}

}  // namespace ot::text
