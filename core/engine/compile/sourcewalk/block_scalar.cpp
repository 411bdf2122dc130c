// The block-scalar steps of ScalarMapper: lines, indentation, folding and chomping.
#include <algorithm>
#include <string>

#include "core/engine/compile/sourcewalk/scalar_mapper.h"

namespace ot::sourcewalk {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsBreak(char c) { return c == '\n' || c == '\r'; }

// The offset just past the line break at `at` (a carriage return and line feed are one
// break); `at` itself when no break is there.
size_t PastBreak(std::string_view text, size_t at) {
  if (at >= text.size() || !IsBreak(text[at])) return at;
  if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') return at + 2;
  return at + 1;
}

}  // namespace

// Collects the lines of the block from `start` until a content line is indented too little or the
// text ends. When the indentation is unknown, the first content line sets it.
std::vector<ScalarMapper::BlockLine> ScalarMapper::BlockLines(size_t start, size_t base, size_t indentation) const {
  // Indentation 0 means not known yet: a known one is always above the base.
  std::vector<BlockLine> lines;
  size_t at = start;
  while (at < text_.size()) {
    size_t end = at;
    while (end < text_.size() && !IsBreak(text_[end])) ++end;
    size_t spaces = 0;
    while (at + spaces < end && text_[at + spaces] == ' ') ++spaces;
    // Lines of only spaces and tabs neither set the indentation nor end the block, however short
    // they are.
    const bool content = std::any_of(text_.begin() + at, text_.begin() + end, [](char c) { return !IsBlank(c); });
    if (content) {
      if (indentation == 0) {
        if (spaces <= base) break;
        indentation = spaces;
      }
      if (spaces < indentation) break;
    }
    lines.push_back({at, end, PastBreak(text_, end)});
    at = lines.back().next;
  }
  // Done after the loop because leading blank lines are collected before the indentation is known.
  // The clamp covers blank lines shorter than the indentation: with indentation 4, a line of two
  // spaces becomes empty instead of reaching into the next line.
  for (BlockLine& line : lines) line.from = std::min(line.end, line.from + indentation);
  return lines;
}

std::optional<ScalarMapper::BlockStep> ScalarMapper::BlockBreak(const std::vector<BlockLine>& lines, size_t at,
                                                                bool folded) {
  size_t next = at + 1;
  while (next < lines.size() && lines[next].from >= lines[next].end) ++next;
  size_t breaks = next - at;
  size_t end = 0;
  if (next == lines.size()) {
    // The breaks after the last content line: chomping decides how many the value keeps.
    end = lines.back().next;
    // With a strip indicator nothing is left of the value here, so the count drops to 0 and the
    // piece is empty.
    breaks = std::min(breaks, value_.size() - pos_);
  } else {
    end = lines[next].from;
  }
  std::string piece(breaks, '\n');
  const BlockLine& line = lines[at];
  // Folding applies only between two lines that both start with a non-blank; next to a
  // more-indented line the breaks stay as they are. A single break becomes a space, and three
  // become two line feeds. The length test on `line` must come before its first character is read.
  if (folded && next < lines.size() && line.from < line.end && !IsBlank(text_[line.from]) &&
      !IsBlank(text_[lines[next].from])) {
    piece = breaks == 1 ? std::string(" ") : std::string(breaks - 1, '\n');
  }
  if (!Emit(piece, line.end, end, false)) return std::nullopt;
  return BlockStep{next, end};
}

// Walks the source lines and the breaks between them in step with the value, and returns the
// source offset where Matched first holds. Gives nullopt when there are no lines, when Emit
// refuses a piece or when the lines run out first.
std::optional<size_t> ScalarMapper::Block(size_t start, size_t base, bool folded) {
  size_t header_end = start;
  while (header_end < text_.size() && !IsBreak(text_[header_end])) ++header_end;
  size_t indentation = 0;
  for (size_t i = start + 1; i < header_end; ++i) {
    const char c = text_[i];
    if (IsYamlSpace(c) || c == '#') break;
    // The digit counts from the parent's indentation: base 2 with the digit 2 gives 4 columns.
    // Other header characters, such as the chomping sign, are passed over.
    if (c >= '1' && c <= '9') indentation = base + static_cast<size_t>(c - '0');
  }
  const std::vector<BlockLine> lines = header_end < text_.size()
                                           ? BlockLines(PastBreak(text_, header_end), base, indentation)
                                           : std::vector<BlockLine>{};
  if (lines.empty()) return std::nullopt;
  from_ = lines.front().from;
  // An empty value has no characters to match, so the end of the first line serves as both start
  // and result.
  if (value_.empty()) {
    from_ = lines.front().end;
    return from_;
  }
  size_t at = 0;
  while (at < lines.size()) {
    const BlockLine& line = lines[at];
    if (!Emit(text_.substr(line.from, line.end - line.from), line.from, line.end, false)) return std::nullopt;
    if (Matched()) return line.end;
    const std::optional<BlockStep> step = BlockBreak(lines, at, folded);
    if (!step) return std::nullopt;
    if (Matched()) return step->end;
    at = step->next_line;
  }
  return std::nullopt;
}

}  // namespace ot::sourcewalk
