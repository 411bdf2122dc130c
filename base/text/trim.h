// Cutting white space from both ends of a text.
//
//   TrimSpace("  Orders per day \n");   // "Orders per day"
#pragma once

#include <string_view>

namespace ot::text {

// `text` without the ASCII white space (space, tab, line feed, vertical tab, form feed,
// carriage return) at its start and end; a view into `text`.
std::string_view TrimSpace(std::string_view text);

}  // namespace ot::text
