#include "base/yaml/offsets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ot::yaml {
namespace {

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be };

// The encoding libyaml detects: a UTF-16 byte order mark, else UTF-8 (with or without a mark).
Encoding Detect(std::string_view text, size_t& bom) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  bom = 0;
  if (text.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return bom = 2, Encoding::kUtf16Le;
  if (text.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) return bom = 2, Encoding::kUtf16Be;
  if (text.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) bom = 3;
  return Encoding::kUtf8;
}

// Width in bytes of the UTF-8 character starting with `lead`, as libyaml's reader reads it.
size_t Utf8Width(unsigned char lead) {
  if ((lead & 0x80) == 0x00) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // invalid: libyaml stops with an error here; any width keeps the table sane
}

// The code point at `pos` and its width in bytes, in the detected encoding.
struct Character {
  uint32_t code = 0;
  size_t width = 1;
};

Character CharacterAt(std::string_view text, size_t pos, Encoding encoding) {
  auto byte = [&](size_t i) -> uint32_t { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  switch (encoding) {
    case Encoding::kUtf8: {
      const size_t width = Utf8Width(static_cast<unsigned char>(text[pos]));
      // Only the breaks beyond ASCII matter here, so the lead byte and the next two suffice.
      return {byte(pos) << 16 | byte(pos + 1) << 8 | (width == 3 ? byte(pos + 2) : 0), width};
    }
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      const bool le = encoding == Encoding::kUtf16Le;
      const uint32_t unit = le ? byte(pos) | byte(pos + 1) << 8 : byte(pos) << 8 | byte(pos + 1);
      return {unit, (unit & 0xFC00) == 0xD800 ? size_t{4} : size_t{2}};
    }
  }
  return {};
}

// Whether a character is a line break other than CR and LF: NEL, LS or PS (the UTF-8 form is
// its bytes packed as CharacterAt packs them).
bool IsOtherBreak(Character c, Encoding encoding) {
  if (encoding == Encoding::kUtf8) return c.code == 0xC28500 || c.code == 0xE280A8 || c.code == 0xE280A9;
  return c.code == 0x85 || c.code == 0x2028 || c.code == 0x2029;
}

uint32_t Ascii(Character c, Encoding encoding) {
  if (encoding == Encoding::kUtf8) return c.width == 1 ? c.code >> 16 : 0;
  return c.code < 0x80 ? c.code : 0;
}

// Whether every byte is below 0x80. Every compile reads its whole text here, so eight bytes
// are tested at a time.
bool IsAscii(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Mark MarkAt(std::string_view text, size_t offset) {
  size_t bom = 0;
  const Encoding encoding = Detect(text, bom);
  offset = std::min(offset, text.size());
  Mark mark;
  size_t pos = bom;
  while (pos < offset) {
    const Character c = CharacterAt(text, pos, encoding);
    const uint32_t ascii = Ascii(c, encoding);
    pos += c.width;
    ++mark.index;
    if (ascii == '\r' && pos < offset && Ascii(CharacterAt(text, pos, encoding), encoding) == '\n') {
      pos += encoding == Encoding::kUtf8 ? 1 : 2;
      ++mark.index;
    }
    if (ascii == '\n' || ascii == '\r' || IsOtherBreak(c, encoding)) {
      ++mark.line;
      mark.column = 0;
    } else {
      ++mark.column;
    }
  }
  return mark;
}

OffsetTable::OffsetTable(std::string_view text) : size_(text.size()) {
  Encoding encoding = Detect(text, bom_);
  if (encoding == Encoding::kUtf8 && IsAscii(text.substr(bom_))) {
    identity_ = true;
    return;
  }
  identity_ = false;
  size_t pos = bom_;
  while (pos < text.size()) {
    offsets_.push_back(pos);
    if (encoding == Encoding::kUtf8) {
      pos += Utf8Width(static_cast<unsigned char>(text[pos]));
    } else {
      // A UTF-16 high surrogate starts a pair of two units.
      size_t high = encoding == Encoding::kUtf16Le ? pos + 1 : pos;
      bool pair = high < text.size() && (static_cast<unsigned char>(text[high]) & 0xFC) == 0xD8;
      pos += pair ? 4 : 2;
    }
  }
}

}  // namespace ot::yaml
