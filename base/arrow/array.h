// Immutable arrays in the Arrow columnar layout, and typed views for reading them.
//
//   arrow::ArrayPtr column = batch->column(0);
//   if (arrow::Int64Array::Accepts(*column->type)) {
//     arrow::Int64Array turns(column);
//     for (int64_t i = 0; i < turns.length(); ++i)
//       if (turns.IsValid(i)) Use(turns.Value(i));
//   }
//
// `ArrayData` holds the buffers in the format's order for its type:
//   bool, ints, float64, timestamp: validity, values (bool values are bits)
//   utf8:                           validity, int32 offsets (length + 1), bytes
//   dictionary:                     validity, int32 indices; `dictionary` holds the utf8 values
//   list, map:                      validity, int32 offsets (length + 1); one child
//   struct:                         validity; one child per field
// The validity buffer is null when the array holds no null. Arrays start at offset 0 of their
// buffers. Once made, an ArrayData never changes; share it through ArrayPtr across threads.
// Views hold a reference to their ArrayData and check its type on construction (a view of the
// wrong type is a programming error).
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/arrow/buffer.h"
#include "base/arrow/type.h"
#include "base/errors/error.h"

namespace ot::arrow {

struct ArrayData;
using ArrayPtr = std::shared_ptr<const ArrayData>;

struct ArrayData {
  TypePtr type;
  int64_t length = 0;
  int64_t null_count = 0;
  std::vector<BufferPtr> buffers;
  std::vector<ArrayPtr> children;
  ArrayPtr dictionary;

  bool IsValid(int64_t i) const { return null_count == 0 || !buffers[0] || GetBit(buffers[0]->data(), i); }
};

// Checks everything a reader of `array` relies on: buffer counts and sizes for the length,
// null counts that match the validity bits, offsets that rise and stay inside their child or
// byte buffer, child lengths, map keys that are not null, and dictionary indices inside the
// dictionary; nested arrays too. Text is taken as bytes: UTF-8 validity is not checked.
Status Validate(const ArrayData& array);

class ArrayView {
 public:
  explicit ArrayView(ArrayPtr data) : data_(std::move(data)) {}
  const ArrayPtr& data() const { return data_; }
  int64_t length() const { return data_->length; }
  int64_t null_count() const { return data_->null_count; }
  bool IsValid(int64_t i) const { return data_->IsValid(i); }
  bool IsNull(int64_t i) const { return !data_->IsValid(i); }

 protected:
  ArrayPtr data_;
};

class BoolArray : public ArrayView {
 public:
  static bool Accepts(const DataType& t) { return t.id() == TypeId::kBool; }
  explicit BoolArray(ArrayPtr data) : ArrayView(std::move(data)) { assert(Accepts(*data_->type)); }
  bool Value(int64_t i) const { return GetBit(data_->buffers[1]->data(), i); }
};

// Fixed-width numbers. Timestamps are Int64 values with a timestamp type.
template <class T, TypeId kId, TypeId kAlsoId = kId>
class NumericArray : public ArrayView {
 public:
  using value_type = T;
  static bool Accepts(const DataType& t) { return t.id() == kId || t.id() == kAlsoId; }
  explicit NumericArray(ArrayPtr data) : ArrayView(std::move(data)) { assert(Accepts(*data_->type)); }
  T Value(int64_t i) const { return values()[i]; }
  const T* values() const { return data_->buffers[1]->data_as<T>(); }
};

using Int8Array = NumericArray<int8_t, TypeId::kInt8>;
using Int16Array = NumericArray<int16_t, TypeId::kInt16>;
using Int32Array = NumericArray<int32_t, TypeId::kInt32>;
using Int64Array = NumericArray<int64_t, TypeId::kInt64>;
using UInt64Array = NumericArray<uint64_t, TypeId::kUInt64>;
using Float64Array = NumericArray<double, TypeId::kFloat64>;
using TimestampArray = NumericArray<int64_t, TypeId::kTimestamp>;

class StringArray : public ArrayView {
 public:
  static bool Accepts(const DataType& t) { return t.id() == TypeId::kUtf8; }
  explicit StringArray(ArrayPtr data) : ArrayView(std::move(data)) { assert(Accepts(*data_->type)); }
  std::string_view Value(int64_t i) const {
    const int32_t* offsets = data_->buffers[1]->data_as<int32_t>();
    return {reinterpret_cast<const char*>(data_->buffers[2]->data()) + offsets[i],
            static_cast<size_t>(offsets[i + 1] - offsets[i])};
  }
};

class DictionaryArray : public ArrayView {
 public:
  static bool Accepts(const DataType& t) { return t.id() == TypeId::kDictionary; }
  explicit DictionaryArray(ArrayPtr data) : ArrayView(std::move(data)) { assert(Accepts(*data_->type)); }
  int32_t Index(int64_t i) const { return data_->buffers[1]->data_as<int32_t>()[i]; }
  StringArray dictionary() const { return StringArray(data_->dictionary); }
  // The text of row i (which must be valid).
  std::string_view Value(int64_t i) const { return dictionary().Value(Index(i)); }
};

class ListArray : public ArrayView {
 public:
  static bool Accepts(const DataType& t) { return t.id() == TypeId::kList || t.id() == TypeId::kMap; }
  explicit ListArray(ArrayPtr data) : ArrayView(std::move(data)) { assert(Accepts(*data_->type)); }
  const int32_t* offsets() const { return data_->buffers[1]->data_as<int32_t>(); }
  int32_t value_offset(int64_t i) const { return offsets()[i]; }
  int32_t value_length(int64_t i) const { return offsets()[i + 1] - offsets()[i]; }
  const ArrayPtr& values() const { return data_->children[0]; }
};

class StructArray : public ArrayView {
 public:
  static bool Accepts(const DataType& t) { return t.id() == TypeId::kStruct; }
  explicit StructArray(ArrayPtr data) : ArrayView(std::move(data)) { assert(Accepts(*data_->type)); }
  size_t num_fields() const { return data_->children.size(); }
  const ArrayPtr& field(size_t i) const { return data_->children[i]; }
};

// map<utf8, utf8>: entries i are the keys and items from value_offset(i) for value_length(i).
class MapArray : public ListArray {
 public:
  static bool Accepts(const DataType& t) { return t.id() == TypeId::kMap; }
  explicit MapArray(ArrayPtr data) : ListArray(std::move(data)) { assert(Accepts(*data_->type)); }
  StringArray keys() const { return StringArray(values()->children[0]); }
  StringArray items() const { return StringArray(values()->children[1]); }
};

// A dictionary array of `indices` (int32, nulls allowed) over `dictionary` (utf8). Fails
// when an index of a valid row lies outside the dictionary.
Result<ArrayPtr> MakeDictionaryArray(const ArrayPtr& indices, const ArrayPtr& dictionary);

}  // namespace ot::arrow
