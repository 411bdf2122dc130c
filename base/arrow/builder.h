// Typed builders: append values row by row (or in bulk), then Finish into an immutable array.
//
//   arrow::Int64Builder turns;
//   turns.Append(3);
//   turns.AppendNull();
//   arrow::ArrayPtr column = turns.Finish();     // the builder is empty again
//
//   arrow::ListBuilder results(arrow::Field("item", arrow::DataType::Utf8()));
//   results.Append();                             // a new list; its values go to the child
//   static_cast<arrow::StringBuilder&>(results.values()).Append("a");
//
// Nested builders own their children. A list or map row takes the values appended to its
// child between its Append and the next row's; a struct row takes one value from every field
// builder (AppendNull on a struct appends a null to every field for the caller). A validity
// bitmap is made only once a null is appended. Builders are not thread-safe; what they
// finish is immutable and shareable. Text over 2 GiB in one array breaks the format's 32-bit
// offsets and is a programming error.
#pragma once

#include <cassert>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/arrow/array.h"

namespace ot::arrow {

class ArrayBuilder {
 public:
  explicit ArrayBuilder(TypePtr type) : type_(std::move(type)) {}
  virtual ~ArrayBuilder() = default;
  ArrayBuilder(const ArrayBuilder&) = delete;
  ArrayBuilder& operator=(const ArrayBuilder&) = delete;

  const TypePtr& type() const { return type_; }
  int64_t length() const { return length_; }
  int64_t null_count() const { return null_count_; }

  virtual void AppendNull() = 0;
  // Makes room for `rows` more rows without changing what is built.
  virtual void Reserve(int64_t rows) = 0;
  // Returns everything appended since the last Finish and empties the builder.
  virtual ArrayPtr Finish() = 0;

 protected:
  // Records one row's validity; the bitmap appears with the first null.
  void AppendValidity(bool valid) {
    if (!validity_.empty()) {
      // After the first null every row sets its bit here, not through a call.
      if (static_cast<size_t>(length_ >> 3) >= validity_.size()) validity_.push_back(0);
      if (valid) {
        validity_.back() |= static_cast<uint8_t>(1u << (length_ & 7));
      } else {
        ++null_count_;
      }
    } else if (!valid) {
      AppendValiditySlow(valid);
    }
    ++length_;
  }
  void AppendValiditySlow(bool valid);
  // The validity buffer (null when no row is null) and the array's skeleton; resets the counts.
  std::shared_ptr<ArrayData> FinishCommon();

  TypePtr type_;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
  std::vector<uint8_t> validity_;
};

class BoolBuilder : public ArrayBuilder {
 public:
  BoolBuilder() : ArrayBuilder(DataType::Bool()) {}
  void Append(bool value);
  void AppendNull() override;
  void Reserve(int64_t rows) override { bits_.reserve((length_ + rows + 7) / 8); }
  ArrayPtr Finish() override;

 private:
  std::vector<uint8_t> bits_;
};

template <class T>
class NumericBuilder : public ArrayBuilder {
 public:
  using value_type = T;
  explicit NumericBuilder(TypePtr type) : ArrayBuilder(std::move(type)) {}
  void Append(T value) {
    values_.push_back(value);
    AppendValidity(true);
  }
  // Appends `values`, all valid.
  void AppendValues(std::span<const T> values) {
    values_.insert(values_.end(), values.begin(), values.end());
    if (validity_.empty()) {
      length_ += static_cast<int64_t>(values.size());
    } else {
      for (size_t i = 0; i < values.size(); ++i) AppendValidity(true);
    }
  }
  void AppendNull() override {
    values_.push_back(T{});
    AppendValidity(false);
  }
  void Reserve(int64_t rows) override { values_.reserve(values_.size() + static_cast<size_t>(rows)); }
  ArrayPtr Finish() override {
    auto out = FinishCommon();
    out->buffers.push_back(Buffer::FromVector(std::move(values_)));
    values_ = {};
    return out;
  }

 private:
  std::vector<T> values_;
};

struct Int8Builder : NumericBuilder<int8_t> {
  Int8Builder() : NumericBuilder(DataType::Int8()) {}
};
struct Int16Builder : NumericBuilder<int16_t> {
  Int16Builder() : NumericBuilder(DataType::Int16()) {}
};
struct Int32Builder : NumericBuilder<int32_t> {
  Int32Builder() : NumericBuilder(DataType::Int32()) {}
};
struct Int64Builder : NumericBuilder<int64_t> {
  Int64Builder() : NumericBuilder(DataType::Int64()) {}
};
struct UInt64Builder : NumericBuilder<uint64_t> {
  UInt64Builder() : NumericBuilder(DataType::UInt64()) {}
};
struct Float64Builder : NumericBuilder<double> {
  Float64Builder() : NumericBuilder(DataType::Float64()) {}
};
// Microseconds since the Unix epoch.
struct TimestampBuilder : NumericBuilder<int64_t> {
  explicit TimestampBuilder(TypePtr type = DataType::Timestamp()) : NumericBuilder(std::move(type)) {}
};

class StringBuilder : public ArrayBuilder {
 public:
  StringBuilder() : ArrayBuilder(DataType::Utf8()) { offsets_.push_back(0); }
  void Append(std::string_view value) {
    // The format's offsets are 32-bit; an array past 2 GiB of text is a caller's error.
    assert(data_.size() + value.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    data_.insert(data_.end(), value.begin(), value.end());
    offsets_.push_back(static_cast<int32_t>(data_.size()));
    AppendValidity(true);
  }
  void AppendNull() override {
    offsets_.push_back(static_cast<int32_t>(data_.size()));
    AppendValidity(false);
  }
  // Makes room for `rows` more rows, and for their text at the mean length per row of the
  // last array finished: a builder refilled batch after batch with text of a like length
  // then appends without moving its text.
  void Reserve(int64_t rows) override;
  // Makes room for `bytes` more bytes of text.
  void ReserveData(int64_t bytes) { data_.reserve(data_.size() + static_cast<size_t>(bytes)); }
  ArrayPtr Finish() override;

 private:
  std::vector<int32_t> offsets_;
  std::vector<char> data_;
  int64_t lastRows_ = 0;   // rows of the last array finished
  int64_t lastBytes_ = 0;  // its bytes of text
};

// Dictionary-encodes texts: each new text joins the dictionary, in order of first
// appearance. The dictionary persists across Finish calls, so indices stay stable from one
// batch to the next and a file writer can send only the added values.
class DictionaryBuilder : public ArrayBuilder {
 public:
  DictionaryBuilder() : ArrayBuilder(DataType::Dictionary()) {}
  void Append(std::string_view value);
  void AppendNull() override;
  void Reserve(int64_t rows) override { indices_.reserve(indices_.size() + static_cast<size_t>(rows)); }
  ArrayPtr Finish() override;
  int64_t dictionary_size() const { return static_cast<int64_t>(values_.size()); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> memo_;
  std::vector<std::string> values_;
  ArrayPtr dictionary_;  // the values as of the last Finish; remade when values were added
  std::vector<int32_t> indices_;
};

class ListBuilder : public ArrayBuilder {
 public:
  // `item` is the element field (conventionally named "item").
  explicit ListBuilder(Field item);
  // Starts a valid list row; append its elements to values() afterwards.
  void Append();
  void AppendNull() override;
  void Reserve(int64_t rows) override { offsets_.reserve(offsets_.size() + static_cast<size_t>(rows)); }
  ArrayPtr Finish() override;
  ArrayBuilder& values() { return *values_; }

 private:
  std::unique_ptr<ArrayBuilder> values_;
  std::vector<int32_t> offsets_;
};

class StructBuilder : public ArrayBuilder {
 public:
  explicit StructBuilder(TypePtr type);
  // Marks a valid struct row; append one value to every field builder as well.
  void Append();
  // A null struct row; appends a null to every field builder.
  void AppendNull() override;
  void Reserve(int64_t rows) override;
  ArrayPtr Finish() override;
  size_t num_fields() const { return fields_.size(); }
  ArrayBuilder& field(size_t i) { return *fields_[i]; }

 private:
  std::vector<std::unique_ptr<ArrayBuilder>> fields_;
};

// map<utf8, utf8>: Append starts a row, then each entry is one key and one item (or item null).
class MapBuilder : public ArrayBuilder {
 public:
  MapBuilder() : ArrayBuilder(DataType::Map()) {}
  void Append();
  void AppendNull() override;
  // Adds one entry to the current row.
  void AppendEntry(std::string_view key, std::string_view item) {
    keys_.Append(key);
    items_.Append(item);
  }
  void Reserve(int64_t rows) override { offsets_.reserve(offsets_.size() + static_cast<size_t>(rows)); }
  ArrayPtr Finish() override;
  StringBuilder& keys() { return keys_; }
  StringBuilder& items() { return items_; }

 private:
  StringBuilder keys_;
  StringBuilder items_;
  std::vector<int32_t> offsets_;
};

// A builder for any type of the set, nested builders included.
std::unique_ptr<ArrayBuilder> MakeBuilder(const TypePtr& type);

}  // namespace ot::arrow
