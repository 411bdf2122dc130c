#include "base/text/trim.h"

#include "base/text/utf8.h"

namespace ot::text {

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

namespace {

// The offset of the first white-space character at or after `from`, or the text's size.
size_t NextSpace(std::string_view text, size_t from) {
  for (size_t at = from; at < text.size();) {
    size_t length = 1;
    if (IsSpaceRune(DecodeRuneAt(text, at, length))) return at;
    at += length;
  }
  return text.size();
}

}  // namespace

std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 1;
    if (!IsSpaceRune(DecodeRuneAt(text, begin, length))) break;
    begin += length;
  }
  // The end is the end of the last character that is not white space.
  size_t end = begin;
  for (size_t at = begin; at < text.size();) {
    size_t length = 1;
    const bool space = IsSpaceRune(DecodeRuneAt(text, at, length));
    at += length;
    if (!space) end = at;
  }
  return text.substr(begin, end - begin);
}

std::pair<std::string_view, std::string_view> CutAtSpace(std::string_view text) {
  const size_t at = NextSpace(text, 0);
  return {text.substr(0, at), text.substr(at)};
}

}  // namespace ot::text
