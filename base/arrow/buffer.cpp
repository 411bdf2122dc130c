#include "base/arrow/buffer.h"

namespace ot::arrow {

BufferPtr Buffer::Copy(const void* data, int64_t size) {
  // uint64_t storage gives 8-byte alignment, enough for every value type of the format.
  std::vector<uint64_t> storage(static_cast<size_t>((size + 7) / 8));
  if (size > 0) std::memcpy(storage.data(), data, static_cast<size_t>(size));
  auto owner = std::make_shared<const std::vector<uint64_t>>(std::move(storage));
  auto* bytes = reinterpret_cast<const uint8_t*>(owner->data());
  return BufferPtr(new Buffer(bytes, size, std::move(owner)));
}

BufferPtr Buffer::Slice(BufferPtr parent, int64_t offset, int64_t size) {
  const uint8_t* data = parent->data_ + offset;
  return BufferPtr(new Buffer(data, size, std::move(parent)));
}

}  // namespace ot::arrow
