#include "base/yaml/offsets.h"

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

}  // namespace

OffsetTable::OffsetTable(std::string_view text) : size_(text.size()) {
  Encoding encoding = Detect(text, bom_);
  if (encoding == Encoding::kUtf8) {
    identity_ = true;
    for (size_t i = bom_; i < text.size(); ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) {
        identity_ = false;
        break;
      }
    }
    if (identity_) return;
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

size_t OffsetTable::ByteOffset(size_t index) const {
  if (identity_) return index < size_ - bom_ ? bom_ + index : size_;
  return index < offsets_.size() ? offsets_[index] : size_;
}

}  // namespace ot::yaml
