/*
 * Collects the views between separators in one scan; n separators give n + 1 parts.
 */
#include "base/text/split.h"

namespace ot::text {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    // After a trailing separator this equals the size, where substr still gives an empty view.
    start = end + 1;
  }
}

}  // namespace ot::text
