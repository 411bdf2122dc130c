/*
 * Builds and searches a sorted index whose SKU texts lie end to end in one string. Every insertion
 * goes through the appending method, which keeps the slots strictly ascending; the binary search
 * relies on that order.
 */
#include "core/engine/model/sku_index.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace ot::model {

SKUIndex::SKUIndex(std::initializer_list<std::pair<std::string_view, int64_t>> pairs) {
  std::vector<std::pair<std::string_view, int64_t>> sorted(pairs);
  // Sorting also brings equal SKUs together, so the second of them is refused by Append.
  std::ranges::sort(sorted);
  size_t text_bytes = 0;
  for (const auto& [sku, row] : sorted) text_bytes += sku.size();
  Reserve(sorted.size(), text_bytes);
  for (const auto& [sku, row] : sorted) Append(sku, row);
}

void SKUIndex::Reserve(size_t skus, size_t text_bytes) {
  slots_.reserve(slots_.size() + skus);
  texts_.reserve(texts_.size() + text_bytes);
}

void SKUIndex::Append(std::string_view sku, int64_t row) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  if (!slots_.empty() && sku <= SKUAt(slots_.size() - 1))
    throw std::invalid_argument("SKUIndex::Append: SKUs must be appended ascending, each once");
  // Both checks come before the first change, so a refused SKU leaves no text behind without a
  // slot.
  if (texts_.size() + sku.size() > kMax || row < 0 || static_cast<uint64_t>(row) > kMax)
    throw std::length_error("SKUIndex::Append: the index holds less than 4 GiB of text and rows below 2^32");
  texts_.append(sku);
  slots_.push_back({static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(row)});
}

std::optional<int64_t> SKUIndex::Find(std::string_view sku) const {
  size_t low = 0;
  size_t high = slots_.size();
  while (low < high) {  // the first slot whose SKU is not below `sku`
    const size_t mid = low + (high - low) / 2;
    if (SKUAt(mid) < sku) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == slots_.size() || SKUAt(low) != sku) return std::nullopt;
  return slots_[low].Row;
}

std::string_view SKUIndex::SKUAt(size_t slot) const {
  // With "A-1" and "tea" stored, the ends are 3 and 6, so slot 1 covers bytes 3 to 6.
  const size_t begin = slot == 0 ? 0 : slots_[slot - 1].End;
  return std::string_view(texts_).substr(begin, slots_[slot].End - begin);
}

}  // namespace ot::model
