#include "core/engine/model/spatial/id_index.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>

namespace ot::spatial {
namespace {

constexpr size_t kFirstSlots = 16;

uint64_t Tag(uint64_t hash) { return hash >> 32; }

}  // namespace

IdIndex::IdIndex(std::initializer_list<std::pair<std::string_view, int32_t>> entries) {
  reserve(entries.size());
  for (const auto& [id, node] : entries) emplace(id, node);  // the first of a repeated id holds
}

uint64_t IdIndex::Hash(std::string_view id) {
  // Spread so that both the low bits (the slot) and the high bits (the tag) vary.
  uint64_t h = std::hash<std::string_view>{}(id);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 32);
}

std::string_view IdIndex::Key(size_t entry) const {
  const size_t begin = entry == 0 ? 0 : ends_[entry - 1];
  return std::string_view(chars_).substr(begin, ends_[entry] - begin);
}

IdIndex::Iterator IdIndex::At(size_t entry) const {
  if (entry >= size()) return Iterator(this, size(), Entry{});
  return Iterator(this, entry, Entry{.first = Key(entry), .second = values_[entry]});
}

void IdIndex::reserve(size_t count) {
  const size_t slots = std::bit_ceil(std::max(kFirstSlots, 2 * count));
  if (slots > slots_.size()) Rehash(slots);
  ends_.reserve(count);
  values_.reserve(count);
}

void IdIndex::Rehash(size_t slots) {
  slots_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t entry = 0; entry < size(); ++entry) {
    const uint64_t hash = Hash(Key(entry));
    size_t at = hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = (Tag(hash) << 32) | (entry + 1);
  }
}

size_t IdIndex::Find(std::string_view id, uint64_t hash) const {
  if (slots_.empty()) return size();
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return size();
    const size_t entry = (slot & 0xFFFFFFFFu) - 1;
    if ((slot >> 32) == Tag(hash) && Key(entry) == id) return entry;
  }
}

size_t IdIndex::Add(std::string_view id, uint64_t hash, int32_t node) {
  if (2 * (size() + 1) > slots_.size()) Rehash(std::max(kFirstSlots, 2 * slots_.size()));
  const size_t entry = size();
  chars_.append(id);
  ends_.push_back(chars_.size());
  values_.push_back(node);
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = (Tag(hash) << 32) | (entry + 1);
  return entry;
}

int32_t IdIndex::at(std::string_view id) const {
  const size_t entry = Find(id, Hash(id));
  if (entry == size()) throw std::out_of_range("no such node id");
  return values_[entry];
}

std::pair<IdIndex::Iterator, bool> IdIndex::emplace(std::string_view id, int32_t node) {
  const uint64_t hash = Hash(id);
  if (const size_t entry = Find(id, hash); entry != size()) return {At(entry), false};
  return {At(Add(id, hash, node)), true};
}

int32_t& IdIndex::operator[](std::string_view id) {
  const uint64_t hash = Hash(id);
  size_t entry = Find(id, hash);
  if (entry == size()) entry = Add(id, hash, 0);
  return values_[entry];
}

bool IdIndex::operator==(const IdIndex& other) const {
  if (size() != other.size()) return false;
  for (size_t entry = 0; entry < size(); ++entry) {
    const Iterator there = other.find(Key(entry));
    if (there == other.end() || there->second != values_[entry]) return false;
  }
  return true;
}

}  // namespace ot::spatial
