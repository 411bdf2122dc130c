// Cutting white space from both ends of a text, and the first word off its front.
//
//   TrimSpace("  Orders per day \n");              // "Orders per day"
//   TrimUnicodeSpace("\u00a0/search x\u0085");     // "/search x"
//   CutAtSpace("/read doc 4");                     // {"/read", " doc 4"}
#pragma once

#include <string_view>
#include <utility>

namespace ot::text {

// `text` without the ASCII white space (space, tab, line feed, vertical tab, form feed,
// carriage return) at its start and end; a view into `text`.
std::string_view TrimSpace(std::string_view text);

// `text` without Unicode white space (IsSpaceRune: the ASCII blanks, U+0085, U+00A0, the Zs
// separators, U+2028 and U+2029) at its start and end; a view into `text`. Bytes that start no
// valid UTF-8 sequence are not white space.
std::string_view TrimUnicodeSpace(std::string_view text);

// The text before its first Unicode white-space character, and the rest from that character
// on; {text, ""} when it holds none. Views into `text`.
std::pair<std::string_view, std::string_view> CutAtSpace(std::string_view text);

}  // namespace ot::text
