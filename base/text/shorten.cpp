/*
 * Cuts a text between UTF-8 sequences; Shorten takes its cut from PrefixWithin and appends the
 * full size.
 */
#include "base/text/shorten.h"

#include "base/text/utf8.h"

namespace ot::text {

std::string_view PrefixWithin(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + Utf8SequenceLength(text, end);
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string Shorten(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The suffix comes on top of max_bytes, so the result can be longer than that limit.
  std::string out(PrefixWithin(text, max_bytes));
  out += "... (";
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

}  // namespace ot::text
