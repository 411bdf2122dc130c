#include "core/engine/model/entity_id.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "base/printfmt/printfmt.h"
#include "base/text/number.h"

namespace ot::model {
namespace {

// The machine name without its spaces, with room reserved for `more` characters after it.
std::string WithoutSpaces(std::string_view machine, size_t more = 0) {
  std::string out;
  out.reserve(machine.size() + more);
  // A run of characters between spaces at a time: most names have no space at all.
  for (size_t from = 0; from < machine.size();) {
    const size_t space = std::min(machine.find(' ', from), machine.size());
    out.append(machine.data() + from, space - from);
    from = space + 1;
  }
  return out;
}

// A signed decimal 64-bit integer with an optional sign and nothing else; the error names the
// text and what it should be.
Result<int64_t> ParseInt64(std::string_view text) {
  const std::expected<int64_t, std::errc> value = text::ParseInt64(text);
  if (value) return *value;
  if (value.error() == std::errc::result_out_of_range) {
    return Fail(printfmt::Errorf("want a whole number from -9223372036854775808 to 9223372036854775807, got %q", text));
  }
  return Fail(printfmt::Errorf("want a whole number, got %q", text));
}

Result<EntityID> Positive(std::string_view text, int64_t id) {
  if (id < 1) return Fail(printfmt::Errorf("ID %q is no entity's: a seq starts at 1", text));
  return id;
}

}  // namespace

// The machine name without spaces, a dash and the id zero-padded to eight characters, sign
// included (as "%s-%08d" prints it); written directly, since every logged step formats one.
std::string FormatID(std::string_view machine, EntityID id) {
  const uint64_t magnitude = id < 0 ? 0 - static_cast<uint64_t>(id) : static_cast<uint64_t>(id);
  std::array<char, 24> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const size_t n = static_cast<size_t>(end - digits.data());
  const size_t width = id < 0 ? 7 : 8;
  const size_t padded = std::max(n, width) + (id < 0 ? 1 : 0);
  // The whole text's size is known, so the string is sized once.
  std::string out = WithoutSpaces(machine, 1 + padded);
  out.push_back('-');
  if (id < 0) out.push_back('-');
  if (n < width) out.append(width - n, '0');
  out.append(digits.data(), n);
  return out;
}

Result<EntityID> ParseID(std::string_view machine, std::string_view text) {
  if (auto whole = ParseInt64(text)) return Positive(text, *whole);
  const std::string prefix = WithoutSpaces(machine) + "-";
  if (!text.starts_with(prefix)) {
    return Fail(printfmt::Errorf("ID %q missing expected prefix %q", text, prefix));
  }
  auto number = ParseInt64(text.substr(prefix.size()));
  if (!number) return Fail(printfmt::Errorf("invalid ID %q: %w", text, number.error()));
  return Positive(text, *number);
}

}  // namespace ot::model
