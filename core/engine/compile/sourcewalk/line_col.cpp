/*
 * Turns 1-based line and character positions into byte offsets, with a table of line starts that
 * LineStarts builds from the same text beforehand.
 */
#include "core/engine/compile/sourcewalk/line_col.h"

#include "base/text/utf8.h"

namespace ot::sourcewalk {

std::vector<size_t> LineStarts(std::string_view text) {
  std::vector<size_t> starts = {0};
  for (size_t i = 0; i < text.size(); ++i) {
    // A final line feed adds a start equal to the text's length, so the empty line after it is
    // still a known line.
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

size_t LineColToByte(std::string_view text, const std::vector<size_t>& line_starts, int line, int col) {
  if (line < 1 || static_cast<size_t>(line) > line_starts.size()) return text.size();
  size_t at = line_starts[static_cast<size_t>(line) - 1];
  // ASCII bytes are one character each; only the rest needs the sequence length.
  while (col > 1 && at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
    ++at;
    --col;
  }
  while (col > 1 && at < text.size()) {
    at += text::Utf8SequenceLength(text, at);
    --col;
  }
  return at < text.size() ? at : text.size();
}

}  // namespace ot::sourcewalk
