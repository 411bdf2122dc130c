/*
 * Appends digits, integers and lower-cased text to a caller's string and picks list entries,
 * drawing randomness only from the given stream.
 */
#include <charconv>

#include "base/random/bounded.h"
#include "core/engine/faker/generators.h"

namespace ot::faker {

std::string_view Pick(random::Pcg& rng, std::span<const std::string_view> list) {
  return list[random::Uint64n(rng, list.size())];
}

void AppendDigits(random::Pcg& rng, int count, std::string& out) {
  for (int i = 0; i < count; ++i) out += static_cast<char>('0' + random::IntN(rng, 10));
}

void AppendInt(int64_t value, std::string& out) {
  // The longest int64_t, the minimum with its sign, takes 20 characters, so the conversion always
  // fits.
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void AppendLower(std::string_view text, std::string& out) {
  for (const char c : text) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace ot::faker
