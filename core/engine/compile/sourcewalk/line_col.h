// Converting line and column positions (1-based, columns in characters) to byte offsets.
//
//   std::vector<size_t> starts = LineStarts(text);
//   size_t at = LineColToByte(text, starts, /*line=*/3, /*col=*/5);
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ot::sourcewalk {

// The byte offset of every line's start: 0, then the offset just past each line feed.
std::vector<size_t> LineStarts(std::string_view text);

// The byte offset of (line, col). A line below 1 or beyond the last line gives the text's
// length. Otherwise the line's start advanced over col - 1 UTF-8 characters (a byte that
// starts no valid sequence counts as one character), never past the end of the text. The walk
// does not stop at the line's end: a column past the last character continues into the next
// line, as the positions it converts never point there.
size_t LineColToByte(std::string_view text, const std::vector<size_t>& line_starts, int line, int col);

}  // namespace ot::sourcewalk
