// Maps libyaml's character positions to byte offsets of the input.
//
// libyaml counts `mark.index` in characters (code points) of the decoded text, not counting a
// byte order mark. Scenario tools need byte offsets into the text as given, so this table
// converts. ASCII UTF-8 input (the common case) needs no table at all.
// Not thread-safe to build; const use is thread-safe. Holds no pointer into the text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ot::yaml {

class OffsetTable {
 public:
  explicit OffsetTable(std::string_view text);

  // The byte offset of character `index`; indexes past the end give the text's size.
  size_t ByteOffset(size_t index) const;

 private:
  size_t size_ = 0;
  size_t bom_ = 0;               // bytes of the byte order mark libyaml skipped
  bool identity_ = true;         // one byte per character after the mark
  std::vector<size_t> offsets_;  // byte offset of each character, when not identity
};

}  // namespace ot::yaml
