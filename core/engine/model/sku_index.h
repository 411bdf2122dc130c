// A catalog's SKU index: each text SKU with the row it stands for, sorted for lookup.
//
//   SKUIndex index{{"tea", 3}, {"A-1", 0}};   // pairs in any order, each SKU once
//   index.Find("tea");                        // 3
//   index.Find("milk");                       // nullopt
//
//   SKUIndex built;                           // or appended in ascending order
//   built.Reserve(2, 6);
//   built.Append("A-1", 0);
//   built.Append("tea", 3);                   // built == index
//
// The SKUs sit back to back in one text, ascending, and each has a slot of 8 bytes (where its
// text ends, its row), so an index of half a million SKUs costs a few megabytes instead of a
// tree node and a text per SKU. Lookups are binary searches. A value type: a copy is a deep
// copy, and any number of tasks may read one at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ot::model {

class SKUIndex {
 public:
  SKUIndex() = default;
  // The index of `pairs`, given in any order; a SKU given twice is std::invalid_argument.
  SKUIndex(std::initializer_list<std::pair<std::string_view, int64_t>> pairs);

  // Room for `skus` more SKUs of `text_bytes` bytes in all, so that appending them grows nothing.
  void Reserve(size_t skus, size_t text_bytes);
  // Adds `sku` standing for `row`. SKUs come in ascending byte order, each once: one that is not
  // above the last is std::invalid_argument. The index holds less than 4 GiB of text and rows
  // below 2^32 (std::length_error past them), more than any capped input gives.
  void Append(std::string_view sku, int64_t row);

  // The row `sku` stands for; nullopt when it is not indexed.
  std::optional<int64_t> Find(std::string_view sku) const;
  size_t size() const { return slots_.size(); }

  bool operator==(const SKUIndex&) const = default;

 private:
  struct Slot {
    uint32_t End = 0;  // where the SKU's text ends in texts_; it starts where the previous one ends
    uint32_t Row = 0;
    bool operator==(const Slot&) const = default;
  };

  std::string_view SKUAt(size_t slot) const;

  std::string texts_{};
  std::vector<Slot> slots_{};
};

}  // namespace ot::model
