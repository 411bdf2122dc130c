// Immutable, reference-counted byte ranges: the memory behind arrays.
//
// A buffer either owns its bytes (moved in from a vector, or copied) or views part of another
// buffer, which it keeps alive. Buffers never change after they are made and may be shared
// between threads freely.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ot::arrow {

class Buffer;
using BufferPtr = std::shared_ptr<const Buffer>;

class Buffer {
 public:
  // Takes the vector's storage without copying.
  template <class T>
  static BufferPtr FromVector(std::vector<T> values) {
    auto owner = std::make_shared<const std::vector<T>>(std::move(values));
    auto* data = reinterpret_cast<const uint8_t*>(owner->data());
    auto size = static_cast<int64_t>(owner->size() * sizeof(T));
    return BufferPtr(new Buffer(data, size, std::move(owner)));
  }
  // Shares the string's storage without copying (a file read whole into memory).
  static BufferPtr FromString(std::shared_ptr<const std::string> owner) {
    auto* data = reinterpret_cast<const uint8_t*>(owner->data());
    auto size = static_cast<int64_t>(owner->size());
    return BufferPtr(new Buffer(data, size, std::move(owner)));
  }
  // Copies `size` bytes into memory aligned for any value type.
  static BufferPtr Copy(const void* data, int64_t size);
  // Bytes [offset, offset + size) of `parent`; the caller has checked the range.
  static BufferPtr Slice(BufferPtr parent, int64_t offset, int64_t size);

  const uint8_t* data() const { return data_; }
  int64_t size() const { return size_; }
  template <class T>
  const T* data_as() const {
    return reinterpret_cast<const T*>(data_);
  }

 private:
  Buffer(const uint8_t* data, int64_t size, std::shared_ptr<const void> owner)
      : data_(data), size_(size), owner_(std::move(owner)) {}

  const uint8_t* data_;
  int64_t size_;
  std::shared_ptr<const void> owner_;
};

inline bool GetBit(const uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

}  // namespace ot::arrow
