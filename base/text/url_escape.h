// Percent-encoding texts into URLs, as Go's url.PathEscape and url.QueryEscape do.
//
//   PathEscape("a.b/../x?y");   // "a.b%2F..%2Fx%3Fy": one path segment, whatever it holds
//   QueryEscape("a b&c");       // "a+b%26c"
#pragma once

#include <string>
#include <string_view>

namespace ot::text {

// The text as one path segment: letters, digits, "-", "_", ".", "~" and "$&+:=@" kept, every
// other byte (the "/" included) as %XX.
std::string PathEscape(std::string_view text);
// The text as a query component: letters, digits, "-", "_", ".", "~" kept, a space as "+",
// every other byte as %XX.
std::string QueryEscape(std::string_view text);

}  // namespace ot::text
