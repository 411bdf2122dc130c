#include <cstdint>

#include "core/engine/faker/generators.h"
#include "core/engine/faker/params.h"
#include "core/engine/faker/word_lists.h"

namespace ot::faker {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The low `digits` hex digits of `value`, most significant first.
void AppendHex(uint64_t value, int digits, std::string& out) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xf];
}

}  // namespace

Status GenWord(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("word", params));
  out += Pick(rng, words::kWords);
  return {};
}

// A list of words ({words:3}, 1 to 100, default 3), written as a list: "[rain stone echo]".
Status GenWords(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_ASSIGN_OR_RETURN(const int64_t count, ParseCount("words", params, 3, 1, 100));
  out += '[';
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += Pick(rng, words::kWords);
  }
  out += ']';
  return {};
}

// Words ({sentence:5}, 1 to 100, default 6) with the first letter capitalised and a final
// period: "Amber river quiet stone lantern echo."
Status GenSentence(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_ASSIGN_OR_RETURN(const int64_t count, ParseCount("sentence", params, 6, 1, 100));
  const size_t start = out.size();
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += Pick(rng, words::kWords);
  }
  if (out[start] >= 'a' && out[start] <= 'z') out[start] = static_cast<char>(out[start] - 'a' + 'A');
  out += '.';
  return {};
}

Status GenColour(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("color", params));
  out += Pick(rng, words::kColours);
  return {};
}

// "#3fa2c7": 24 bits from one bounded draw.
Status GenHexColour(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("hexcolor", params));
  out += '#';
  AppendHex(static_cast<uint64_t>(random::IntN(rng, 1 << 24)), 6, out);
  return {};
}

// A random (version 4, variant 1) UUID in lower case from two 64-bit draws:
// "0f8e2b6c-41d3-4a9e-8b3f-5c1d2e3f4a5b".
Status GenUUID(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("uuid", params));
  uint64_t high = rng.Uint64();
  uint64_t low = rng.Uint64();
  high = (high & ~uint64_t{0xf000}) | 0x4000;                    // version 4
  low = (low & ~(uint64_t{0xc} << 60)) | (uint64_t{0x8} << 60);  // variant 10xx
  AppendHex(high >> 32, 8, out);
  out += '-';
  AppendHex(high >> 16, 4, out);
  out += '-';
  AppendHex(high, 4, out);
  out += '-';
  AppendHex(low >> 48, 4, out);
  out += '-';
  AppendHex(low, 12, out);
  return {};
}

}  // namespace ot::faker
