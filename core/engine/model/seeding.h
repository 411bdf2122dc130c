// How a seeded machine gets its first entities: by count, or from the rows of a seed file.
//
//   Seeding s = SeedFromFile{.File = "shops.csv",
//                            .Rows = {{.State = 0, .ID = 1, .Values = {{.Field = 2, .Int = 5}}}}};
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/model/index.h"

namespace ot::model {

// One field value of a seed row; the member the field's value type names is meaningful.
struct SeedValue {
  FieldIdx Field = 0;
  int64_t Int = 0;
  double Float = 0;
  std::string Dimension{};
};

// One reference cell of a seed row, resolved once every machine is seeded.
struct SeedReference {
  int64_t Slot = 0;      // reference slot
  std::string Column{};  // the column's name
  std::string Raw{};     // the cell as written
};

struct SeedRow {
  model::StateIdx State = 0;
  EntityID ID = 0;
  std::vector<SeedValue> Values{};
  std::vector<SeedReference> Refs{};
};

// The rows of a seed file, kept compactly: a file may hold millions of small rows, which as
// SeedRow records would cost several times the file. A row is read back as a SeedRow, equal to
// the one added:
//
//   SeedRows rows;
//   rows.push_back({.State = 1, .Values = {{.Field = 0, .Int = 4}}});
//   rows[0].Values[0].Int;                       // 4
//   for (const SeedRow& row : rows) { ... }      // each row made as it is reached
//
// A row costs 16 bytes and each value 16 (a state index is kept in 32 bits; a value that sets
// more than one of Int, Float and Dimension keeps its whole record aside).
class SeedRows {
 public:
  class Iterator;

  SeedRows() = default;
  SeedRows(std::initializer_list<SeedRow> rows);

  // Room for `rows` rows holding `values` values in all.
  void reserve(size_t rows, size_t values);
  void push_back(const SeedRow& row);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // Row `i`, which must be in range.
  SeedRow operator[](size_t i) const;

  Iterator begin() const;
  Iterator end() const;

  // Reads rows by value, in order.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = SeedRow;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = SeedRow;

    Iterator() = default;
    Iterator(const SeedRows* rows, size_t at) : rows_(rows), at_(at) {}
    SeedRow operator*() const { return (*rows_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const SeedRows* rows_ = nullptr;
    size_t at_ = 0;
  };

 private:
  // What a packed value's Payload holds.
  enum class Packed : uint8_t { kNone, kInt, kFloat, kDimension, kWhole };
  struct Value {
    uint32_t Field = 0;
    Packed Kind = Packed::kNone;
    uint64_t Payload = 0;  // the int, the float's bits, or an index into texts_ or whole_
  };
  struct Row {
    EntityID ID = 0;
    int32_t State = 0;
    uint32_t ValuesEnd = 0;  // the end of the row's values in values_
  };

  Value Pack(const SeedValue& value);
  SeedValue Unpack(const Value& value) const;

  std::vector<Row> rows_;
  std::vector<Value> values_;
  std::vector<std::string> texts_;  // dimension values
  std::vector<SeedValue> whole_;    // values that set several members
  // The references of every row, each with its row's number, in row order (most rows have none).
  std::vector<std::pair<size_t, SeedReference>> refs_;
};

// The entities come from the spawn policy's count.
struct SeedByCount {};

struct SeedFromFile {
  std::string File{};
  SeedRows Rows{};
};

using Seeding = std::variant<SeedByCount, SeedFromFile>;

}  // namespace ot::model
