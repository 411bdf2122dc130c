// Maps libyaml's character positions to byte offsets of the input, and back.
//
// libyaml counts `mark.index` in characters (code points) of the decoded text, not counting a
// byte order mark. Scenario tools need byte offsets into the text as given, so this table
// converts. ASCII UTF-8 input (the common case) needs no table at all.
// Not thread-safe to build; const use is thread-safe. Holds no pointer into the text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/yaml/node.h"

namespace ot::yaml {

// libyaml's mark at byte `offset` of `text`: characters, line breaks (LF, CR, CR LF, NEL, LS,
// PS) and columns counted from the start as its reader counts them (a byte order mark is not
// counted; CR LF advances the index by two). Reads the text up to `offset`, so it serves
// diagnostics, not loops over every node.
Mark MarkAt(std::string_view text, size_t offset);

class OffsetTable {
 public:
  explicit OffsetTable(std::string_view text);

  // The byte offset of character `index`; indexes past the end give the text's size. Inline:
  // the parser asks twice per node.
  size_t ByteOffset(size_t index) const {
    if (identity_) return index < size_ - bom_ ? bom_ + index : size_;
    return index < offsets_.size() ? offsets_[index] : size_;
  }

 private:
  size_t size_ = 0;
  size_t bom_ = 0;               // bytes of the byte order mark libyaml skipped
  bool identity_ = true;         // one byte per character after the mark
  std::vector<size_t> offsets_;  // byte offset of each character, when not identity
};

}  // namespace ot::yaml
