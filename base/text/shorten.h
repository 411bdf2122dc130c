// Shortening a value before it is printed into a message.
//
//   Shorten("Shop");                                  // "Shop"
//   Shorten(std::string(5000, 'x'));                  // 200 x's, then "... (5000 bytes)"
//   Shorten(cell, kEchoedValueLimit);                 // at most 64 bytes of a file's cell
//
// A message names the value it is about; a value taken from outside input (a scenario's
// scalar, a CSV cell or header, a catalog SKU) can be megabytes long, and printing it whole
// makes one message as large, or a million messages gigabytes. The message keeps enough of the
// value to find it and says how long it was. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ot::text {

// The most bytes of an authored value that a message prints.
inline constexpr size_t kMaxPrintedValueBytes = 200;
// The most bytes of a value read from a data file (a cell, a header, an id) that a message
// echoes: a file can give one such message per row or column, so they are kept shorter.
inline constexpr size_t kEchoedValueLimit = 64;

// The text itself when it has at most `max_bytes` bytes; otherwise its first bytes, cut back to
// the start of a UTF-8 sequence that would not fit whole, then "... (N bytes)" with the text's
// whole length.
std::string Shorten(std::string_view text, size_t max_bytes = kMaxPrintedValueBytes);

// The longest start of `text` of at most `max_bytes` bytes that does not split a UTF-8
// sequence: for printers that stop writing once past a cap and so cannot know the whole length.
std::string_view PrefixWithin(std::string_view text, size_t max_bytes);

}  // namespace ot::text
