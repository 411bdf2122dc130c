#include <re2/re2.h>

#include "agentics/workflows/provider/stream.h"
#include "base/text/trim.h"

namespace ot::provider {

namespace {

// Three dots followed by white space or the end, or a blank line (a line break, optional
// blanks or tabs, and more line breaks).
const RE2& ThinkingBoundary() {
  static const RE2 boundary(R"((?:\.\.\.(?:[[:space:]]+|$))|(?:\n[ \t]*\n+))");
  return boundary;
}

void Keep(std::vector<std::string>& out, std::string_view piece) {
  piece = text::TrimSpace(piece);
  if (!piece.empty()) out.emplace_back(piece);
}

}  // namespace

std::vector<std::string> ThinkingMessages(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  std::vector<std::string> out;
  const RE2& boundary = ThinkingBoundary();
  const std::string_view all = text;
  size_t start = 0;
  re2::StringPiece found;
  while (start < all.size() && boundary.Match(all, start, all.size(), RE2::UNANCHORED, &found, 1)) {
    const std::string_view match(found.data(), found.size());
    const size_t at = size_t(match.data() - all.data());
    const size_t end = match.starts_with("...") ? at + 3 : at;
    Keep(out, all.substr(start, end - start));
    start = at + match.size();
  }
  if (start < all.size()) Keep(out, all.substr(start));
  return out;
}

}  // namespace ot::provider
