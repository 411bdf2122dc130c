#include "base/text/shorten.h"

#include "base/text/utf8.h"

namespace ot::text {

std::string ShortenForMessage(std::string_view value, size_t limit) {
  if (value.size() <= limit) return std::string(value);
  size_t cut = 0;
  while (cut < value.size()) {
    const size_t next = cut + Utf8SequenceLength(value, cut);
    if (next > limit) break;
    cut = next;
  }
  std::string out(value.substr(0, cut));
  out += "\u2026 (";
  out += std::to_string(value.size());
  out += " bytes)";
  return out;
}

}  // namespace ot::text
