/*
 * Implements a string-keyed hash table with linear probing, in which a slot points into one shared
 * character buffer instead of owning its id. The low bits of Hash pick the starting slot and its
 * high 32 bits become the tag. emplace and operator[] call Find first and Add only on kNone,
 * reusing the hash. Nothing here removes an id, so an unused slot ends a probe.
 */
#include "core/engine/model/spatial/id_index.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <stdexcept>

namespace ot::spatial {
namespace {

constexpr size_t kFirstSlots = 16;

}  // namespace

IdIndex::IdIndex(std::initializer_list<std::pair<std::string_view, int32_t>> entries) {
  reserve(entries.size());
  for (const auto& [id, node] : entries) emplace(id, node);
}

uint64_t IdIndex::Hash(std::string_view id) {
  // Spread so that both the low bits (the slot) and the high bits (the tag) vary.
  uint64_t h = std::hash<std::string_view>{}(id);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 32);
}

IdIndex::Found IdIndex::At(size_t slot) const {
  if (slot == kNone) return end();
  return Found(slot, Entry{.first = Key(slots_[slot]), .second = slots_[slot].Node});
}

void IdIndex::reserve(size_t count) {
  // Two slots per id keep the table at most half full, and a power of two lets a mask replace the
  // modulo. For 9 ids, 18 rounds up to 32 slots.
  const size_t slots = std::bit_ceil(std::max(kFirstSlots, 2 * count));
  if (slots > slots_.size()) Rehash(slots);
}

void IdIndex::Rehash(size_t slots) {
  std::vector<Slot> old(slots, Slot{});
  old.swap(slots_);
  const size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (!slot.Used()) continue;
    // A slot keeps only the high half of its hash, so the starting position is computed anew from
    // the id's bytes.
    size_t at = Hash(Key(slot)) & mask;
    while (slots_[at].Used()) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

size_t IdIndex::Find(std::string_view id, uint64_t hash) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  const auto tag = static_cast<uint32_t>(hash >> 32);
  // Ends because at least half of the slots are unused; the mask wraps from the last slot to the
  // first.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (!slot.Used()) return kNone;
    if (slot.Tag == tag && Key(slot) == id) return at;
  }
}

size_t IdIndex::Add(std::string_view id, uint64_t hash, int32_t node) {
  // Keeps both Begin and Stored, which is one more than the length, within 32 bits.
  if (chars_.size() + id.size() >= std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("node ids take more than 4 GiB");
  }
  // With 16 slots the ninth id gives 18 > 16 and doubles the table. This must precede the probe,
  // since a rehash moves slots.
  if (2 * (size_ + 1) > slots_.size()) Rehash(std::max(kFirstSlots, 2 * slots_.size()));
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at].Used()) at = (at + 1) & mask;
  slots_[at] = Slot{.Begin = static_cast<uint32_t>(chars_.size()),
                    .Stored = static_cast<uint32_t>(id.size() + 1),
                    .Tag = static_cast<uint32_t>(hash >> 32),
                    .Node = node};
  chars_.append(id);
  ++size_;
  return at;
}

int32_t IdIndex::at(std::string_view id) const {
  const size_t slot = Find(id, Hash(id));
  if (slot == kNone) throw std::out_of_range("no such node id");
  return slots_[slot].Node;
}

std::pair<IdIndex::Found, bool> IdIndex::emplace(std::string_view id, int32_t node) {
  const uint64_t hash = Hash(id);
  if (const size_t slot = Find(id, hash); slot != kNone) return {At(slot), false};
  return {At(Add(id, hash, node)), true};
}

int32_t& IdIndex::operator[](std::string_view id) {
  const uint64_t hash = Hash(id);
  size_t slot = Find(id, hash);
  if (slot == kNone) slot = Add(id, hash, 0);
  return slots_[slot].Node;
}

bool IdIndex::operator==(const IdIndex& other) const {
  if (size_ != other.size_) return false;
  for (const Slot& slot : slots_) {
    if (!slot.Used()) continue;
    // Ids are unique within an index, so equal sizes and every id found on the other side mean
    // equal sets.
    const size_t there = other.Find(Key(slot), Hash(Key(slot)));
    if (there == kNone || other.slots_[there].Node != slot.Node) return false;
  }
  return true;
}

}  // namespace ot::spatial
