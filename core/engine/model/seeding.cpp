/*
 * Packs seed rows into flat vectors and rebuilds them on reading. push_back appends a row's values
 * to values_ and stores only where they end, so a row's span begins where the previous row's
 * stops, and rows must stay in the order they were added. Pack chooses a form for each value and
 * Unpack reverses it, finding strings and whole records by index.
 */
#include "core/engine/model/seeding.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ot::model {

SeedRows::SeedRows(std::initializer_list<SeedRow> rows) {
  for (const SeedRow& row : rows) push_back(row);
}

void SeedRows::reserve(size_t rows, size_t values) {
  rows_.reserve(rows);
  values_.reserve(values);
}

SeedRows::Value SeedRows::Pack(const SeedValue& value) {
  Value packed{.Field = static_cast<uint32_t>(value.Field)};
  // -0.0 != 0 is false, so signbit is needed to count a negative zero as set; otherwise it would
  // read back as +0.0. NaN already passes the comparison.
  const int set = (value.Int != 0) + (value.Float != 0 || std::signbit(value.Float)) + !value.Dimension.empty();
  if (set > 1 || value.Field < 0 || value.Field > static_cast<FieldIdx>(UINT32_MAX)) {
    packed.Kind = Packed::kWhole;
    packed.Payload = whole_.size();
    whole_.push_back(value);
  } else if (value.Int != 0) {
    packed.Kind = Packed::kInt;
    packed.Payload = static_cast<uint64_t>(value.Int);
  } else if (value.Float != 0 || std::signbit(value.Float)) {
    packed.Kind = Packed::kFloat;
    packed.Payload = std::bit_cast<uint64_t>(value.Float);
  } else if (!value.Dimension.empty()) {
    packed.Kind = Packed::kDimension;
    packed.Payload = texts_.size();
    texts_.push_back(value.Dimension);
  }
  return packed;
}

SeedValue SeedRows::Unpack(const Value& value) const {
  SeedValue out{.Field = static_cast<FieldIdx>(value.Field)};
  switch (value.Kind) {
    case Packed::kNone:
      break;
    case Packed::kInt:
      out.Int = static_cast<int64_t>(value.Payload);
      break;
    case Packed::kFloat:
      out.Float = std::bit_cast<double>(value.Payload);
      break;
    case Packed::kDimension:
      out.Dimension = texts_[value.Payload];
      break;
    case Packed::kWhole:
      // Replaces the Field set above too, which matters for a Field such as 2^40 that was cut to
      // 32 bits when packed.
      out = whole_[value.Payload];
      break;
  }
  return out;
}

void SeedRows::push_back(const SeedRow& row) {
  for (const SeedValue& value : row.Values) values_.push_back(Pack(value));
  // Must run before the row is appended: until then rows_.size() is the new row's index.
  for (const SeedReference& ref : row.Refs) refs_.emplace_back(rows_.size(), ref);
  rows_.push_back(
      Row{.ID = row.ID, .State = static_cast<int32_t>(row.State), .ValuesEnd = static_cast<uint32_t>(values_.size())});
}

SeedRow SeedRows::operator[](size_t i) const {
  const Row& row = rows_[i];
  SeedRow out{.State = row.State, .ID = row.ID};
  const size_t first = i == 0 ? 0 : rows_[i - 1].ValuesEnd;
  out.Values.reserve(row.ValuesEnd - first);
  for (size_t v = first; v < row.ValuesEnd; ++v) out.Values.push_back(Unpack(values_[v]));
  // Binary search works because push_back adds references in rising row number; for a row without
  // any, the loop ends at once.
  auto ref = std::ranges::lower_bound(refs_, i, {}, &std::pair<size_t, SeedReference>::first);
  for (; ref != refs_.end() && ref->first == i; ++ref) out.Refs.push_back(ref->second);
  return out;
}

SeedRows::Iterator SeedRows::begin() const { return Iterator(this, 0); }
SeedRows::Iterator SeedRows::end() const { return Iterator(this, rows_.size()); }

}  // namespace ot::model
