// Shortening a value before it is printed into a message.
//
//   Shorten("short", 80);                   // "short"
//   Shorten(std::string(5000, 'x'), 80);    // the first 80 bytes, then "..."
//
// A message names the value it is about; a value taken from outside input can be megabytes
// long, and printing it whole makes one message as large. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ot::text {

// The most bytes of a value that a message prints.
inline constexpr size_t kMaxPrintedValueBytes = 200;

// The text itself when it has at most `max_bytes` bytes; otherwise its first `max_bytes` bytes,
// cut back to the start of a UTF-8 sequence that would not fit whole, followed by "...".
std::string Shorten(std::string_view text, size_t max_bytes = kMaxPrintedValueBytes);

}  // namespace ot::text
