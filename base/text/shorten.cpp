#include "base/text/shorten.h"

#include "base/text/utf8.h"

namespace ot::text {

std::string Shorten(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + Utf8SequenceLength(text, end);
    if (next > max_bytes) break;
    end = next;
  }
  return std::string(text.substr(0, end)) + "...";
}

}  // namespace ot::text
