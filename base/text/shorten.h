// Values from outside input, shortened before they are echoed into a message.
//
//   ShortenForMessage("Shop");                    // "Shop"
//   ShortenForMessage(std::string(100000, 'x'));  // 64 x's, then "… (100000 bytes)"
//
// A file may hold a cell or a header of millions of bytes; a message echoes enough of it to be
// found and says how long it was, so a million such messages cannot take gigabytes.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ot::text {

// The most bytes of a value a message echoes.
inline constexpr size_t kEchoedValueLimit = 64;

// `value` itself when it has at most `limit` bytes; otherwise its first bytes, cut before a
// UTF-8 sequence that would cross `limit`, then "… (N bytes)" with the value's whole length.
std::string ShortenForMessage(std::string_view value, size_t limit = kEchoedValueLimit);

}  // namespace ot::text
