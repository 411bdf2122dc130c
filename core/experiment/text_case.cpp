/*
 * Folds UTF-8 text to lower case one code point at a time: ASCII by arithmetic, the rest through
 * ICU, and undecodable bytes copied unchanged. The result may differ in length from the input, as
 * the three-byte kelvin sign becomes a one-byte "k".
 */
#include "core/experiment/text_case.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ot::experiment {

std::string lowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    // ASCII needs no table.
    if (s[i] < 0x80) {
      const char c = static_cast<char>(s[i++]);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      continue;
    }
    const int32_t start = i;
    UChar32 c = 0;
    // Moves `i` past what it read even when the bytes are ill-formed, so the loop advances and the
    // copy below is never empty.
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    const UChar32 lower = u_tolower(c);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t len = 0;
    UBool bad = false;
    U8_APPEND(buf, len, U8_MAX_LENGTH, lower, bad);
    if (bad) {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else {
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    }
  }
  return out;
}

}  // namespace ot::experiment
