/*
 * Collects values row by row and turns them into immutable ArrayData. Each append writes the value
 * slot first and then records validity, which also moves the row count on, so code that needs the
 * row's index must use it before that call. Finish takes type, length and validity through
 * FinishCommon, adds the remaining buffers in the format's order, and leaves the builder ready for
 * the next batch. Nested builders finish their children in the same pass.
 */
#include "base/arrow/builder.h"

#include <cassert>
#include <limits>

namespace ot::arrow {

// Writes the bit for row length_, which is not counted yet; the count is not raised here.
void ArrayBuilder::AppendValiditySlow(bool valid) {
  // Sized for one row more than length_: 7 earlier rows need 1 byte, 8 need 2.
  if (validity_.empty()) {
    // The first null: every earlier row was valid.
    validity_.assign(static_cast<size_t>((length_ + 8) / 8), 0);
    for (int64_t i = 0; i < length_; ++i) validity_[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  }
  // Row 16 belongs in byte 2, so a two-byte bitmap grows here. The new byte starts as all null.
  if (static_cast<size_t>(length_ >> 3) >= validity_.size()) validity_.push_back(0);
  if (valid) {
    validity_[length_ >> 3] |= static_cast<uint8_t>(1u << (length_ & 7));
  } else {
    ++null_count_;
  }
}

std::shared_ptr<ArrayData> ArrayBuilder::FinishCommon() {
  auto out = std::make_shared<ArrayData>();
  out->type = type_;
  out->length = length_;
  out->null_count = null_count_;
  // Slot 0 is filled even without nulls, so the buffers added by the caller start at slot 1.
  out->buffers.push_back(null_count_ > 0 ? Buffer::FromVector(std::move(validity_)) : nullptr);
  // An empty bitmap is how AppendValiditySlow recognises the first null of the next batch.
  validity_ = {};
  length_ = 0;
  null_count_ = 0;
  return out;
}

void BoolBuilder::Append(bool value) {
  if ((length_ & 7) == 0) bits_.push_back(0);
  if (value) bits_.back() |= static_cast<uint8_t>(1u << (length_ & 7));
  AppendValidity(true);
}

void BoolBuilder::AppendNull() {
  // A null still takes a value bit, which keeps bit i in line with row i.
  if ((length_ & 7) == 0) bits_.push_back(0);
  AppendValidity(false);
}

ArrayPtr BoolBuilder::Finish() {
  auto out = FinishCommon();
  out->buffers.push_back(Buffer::FromVector(std::move(bits_)));
  bits_ = {};
  return out;
}

void StringBuilder::Reserve(int64_t rows) {
  offsets_.reserve(offsets_.size() + static_cast<size_t>(rows));
  if (lastRows_ > 0) {
    // Scales the last batch's bytes to the new row count, rounding up: 10 bytes in 3 rows gives 14
    // for 4 rows. The product is taken in 128 bits so it cannot overflow, and the cap is the reach
    // of an int32 offset.
    const int64_t bytes = static_cast<int64_t>((static_cast<__int128>(lastBytes_) * rows + lastRows_ - 1) / lastRows_);
    ReserveData(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
  }
}

ArrayPtr StringBuilder::Finish() {
  auto out = FinishCommon();
  // Offsets hold one entry more than there are rows. Both sizes must be read before the vectors
  // are moved away.
  lastRows_ = static_cast<int64_t>(offsets_.size()) - 1;
  lastBytes_ = static_cast<int64_t>(data_.size());
  out->buffers.push_back(Buffer::FromVector(std::move(offsets_)));
  out->buffers.push_back(Buffer::FromVector(std::move(data_)));
  offsets_ = {0};
  data_ = {};
  return out;
}

// Indices follow first appearance: "x", "y", "x" gives 0, 1, 0.
void DictionaryBuilder::Append(std::string_view value) {
  auto found = memo_.find(value);
  int32_t index;
  if (found != memo_.end()) {
    index = found->second;
  } else {
    index = static_cast<int32_t>(values_.size());
    values_.emplace_back(value);
    memo_.emplace(std::string(value), index);
  }
  indices_.push_back(index);
  AppendValidity(true);
}

void DictionaryBuilder::AppendNull() {
  // A placeholder that keeps indices aligned with rows; the validity bit marks the null.
  indices_.push_back(0);
  AppendValidity(false);
}

ArrayPtr DictionaryBuilder::Finish() {
  // Values are kept across batches and only ever added, so an equal length means the same
  // dictionary, and it is shared again. Otherwise it is rebuilt whole, with the old indices
  // unchanged.
  if (!dictionary_ || dictionary_->length != static_cast<int64_t>(values_.size())) {
    StringBuilder values;
    for (const std::string& v : values_) values.Append(v);
    dictionary_ = values.Finish();
  }
  auto out = FinishCommon();
  out->buffers.push_back(Buffer::FromVector(std::move(indices_)));
  out->dictionary = dictionary_;
  indices_ = {};
  return out;
}

ListBuilder::ListBuilder(Field item) : ArrayBuilder(DataType::List(item)), values_(MakeBuilder(item.type())) {}

// Records where the list starts, so its items must be appended afterwards. Lists of 2 and 1 items
// give offsets 0 and 2, and Finish adds the closing 3.
void ListBuilder::Append() {
  offsets_.push_back(static_cast<int32_t>(values_->length()));
  AppendValidity(true);
}

void ListBuilder::AppendNull() {
  offsets_.push_back(static_cast<int32_t>(values_->length()));
  AppendValidity(false);
}

ArrayPtr ListBuilder::Finish() {
  offsets_.push_back(static_cast<int32_t>(values_->length()));
  auto out = FinishCommon();
  out->buffers.push_back(Buffer::FromVector(std::move(offsets_)));
  out->children.push_back(values_->Finish());
  offsets_ = {};
  return out;
}

StructBuilder::StructBuilder(TypePtr type) : ArrayBuilder(std::move(type)) {
  for (const Field& f : type_->children()) fields_.push_back(MakeBuilder(f.type()));
}

// Marks the row only; the caller must also append one value to each field builder.
void StructBuilder::Append() { AppendValidity(true); }

void StructBuilder::AppendNull() {
  // Fields get a null of their own so that they stay as long as the struct.
  for (auto& f : fields_) f->AppendNull();
  AppendValidity(false);
}

void StructBuilder::Reserve(int64_t rows) {
  for (auto& f : fields_) f->Reserve(rows);
}

ArrayPtr StructBuilder::Finish() {
  auto out = FinishCommon();
  for (auto& f : fields_) {
    // Every struct row takes one value from each field builder.
    assert(f->length() == out->length);
    out->children.push_back(f->Finish());
  }
  return out;
}

void MapBuilder::Append() {
  offsets_.push_back(static_cast<int32_t>(keys_.length()));
  AppendValidity(true);
}

void MapBuilder::AppendNull() {
  offsets_.push_back(static_cast<int32_t>(keys_.length()));
  AppendValidity(false);
}

ArrayPtr MapBuilder::Finish() {
  // The closing offset and the entry count must be read before keys_.Finish() resets the length.
  offsets_.push_back(static_cast<int32_t>(keys_.length()));
  auto entries = std::make_shared<ArrayData>();
  entries->type = type_->children()[0].type();
  entries->length = keys_.length();
  // Entries are never null themselves, but the validity slot must exist.
  entries->buffers.push_back(nullptr);
  entries->children.push_back(keys_.Finish());
  entries->children.push_back(items_.Finish());
  auto out = FinishCommon();
  out->buffers.push_back(Buffer::FromVector(std::move(offsets_)));
  out->children.push_back(std::move(entries));
  offsets_ = {};
  return out;
}

std::unique_ptr<ArrayBuilder> MakeBuilder(const TypePtr& type) {
  switch (type->id()) {
    case TypeId::kBool:
      return std::make_unique<BoolBuilder>();
    case TypeId::kInt8:
      return std::make_unique<Int8Builder>();
    case TypeId::kInt16:
      return std::make_unique<Int16Builder>();
    case TypeId::kInt32:
      return std::make_unique<Int32Builder>();
    case TypeId::kInt64:
      return std::make_unique<Int64Builder>();
    case TypeId::kUInt64:
      return std::make_unique<UInt64Builder>();
    case TypeId::kFloat64:
      return std::make_unique<Float64Builder>();
    case TypeId::kTimestamp:
      return std::make_unique<TimestampBuilder>(type);
    case TypeId::kUtf8:
      return std::make_unique<StringBuilder>();
    case TypeId::kDictionary:
      return std::make_unique<DictionaryBuilder>();
    case TypeId::kList:
      return std::make_unique<ListBuilder>(type->children()[0]);
    case TypeId::kStruct:
      return std::make_unique<StructBuilder>(type);
    case TypeId::kMap:
      return std::make_unique<MapBuilder>();
  }
  return nullptr;
}

}  // namespace ot::arrow
