// IdIndex: a topology's node ids to their node indices, for the million-node networks a
// scenario may read: the ids back to back in one buffer and an open-addressing table whose
// slot holds an id's place in the buffer and its node index, so that a lookup reads one slot
// and the id's bytes, and the index costs some 20 bytes per node beyond the ids themselves.
//
//   IdIndex index = {{"a", 0}, {"b", 1}};
//   index["c"] = 2;                          // inserts
//   index.find("b")->second;                 // 1
//   index.find("z") == index.end();          // true
//   index.emplace("a", 9).second;            // false: "a" keeps 0
//
// The ids together may take up to 4 GiB less one byte; more throws std::length_error. A reference from
// operator[] and a found entry are valid until the next insertion. A plain value: copies are
// deep; read-only use from any number of threads is safe, a write needs the only reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ot::spatial {

class IdIndex {
 public:
  // What a lookup finds: an id and its node index.
  struct Entry {
    std::string_view first;
    int32_t second = 0;
  };

  // The answer of find and emplace: an entry, or end().
  class Found {
   public:
    const Entry& operator*() const { return entry_; }
    const Entry* operator->() const { return &entry_; }
    bool operator==(const Found& other) const { return slot_ == other.slot_; }

   private:
    friend class IdIndex;
    Found(size_t slot, Entry entry) : slot_(slot), entry_(entry) {}

    size_t slot_;  // SIZE_MAX for end()
    Entry entry_;
  };

  IdIndex() = default;
  // The first of a repeated id holds, as in a map.
  IdIndex(std::initializer_list<std::pair<std::string_view, int32_t>> entries);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room for `count` ids in all without a rehash.
  void reserve(size_t count);

  Found end() const { return Found(kNone, Entry{}); }
  Found find(std::string_view id) const { return At(Find(id, Hash(id))); }
  bool contains(std::string_view id) const { return Find(id, Hash(id)) != kNone; }
  // The node index of `id`; throws std::out_of_range when there is none.
  int32_t at(std::string_view id) const;

  // Adds `id` with `node` unless it is there; the entry and whether it was added.
  std::pair<Found, bool> emplace(std::string_view id, int32_t node);
  // The node index of `id`, added as 0 when it is not there.
  int32_t& operator[](std::string_view id);

  // The same ids with the same node indices.
  bool operator==(const IdIndex& other) const;

 private:
  static constexpr size_t kNone = SIZE_MAX;

  // 16 bytes; an empty slot has Stored 0.
  struct Slot {
    uint32_t Begin = 0;   // the id's bytes in chars_
    uint32_t Stored = 0;  // 1 + the id's length
    uint32_t Tag = 0;     // the hash's high 32 bits
    int32_t Node = 0;
    bool Used() const { return Stored != 0; }
  };

  static uint64_t Hash(std::string_view id);
  std::string_view Key(const Slot& slot) const { return std::string_view(chars_).substr(slot.Begin, slot.Stored - 1); }
  Found At(size_t slot) const;
  // The slot of `id`, or kNone when there is none.
  size_t Find(std::string_view id, uint64_t hash) const;
  // Adds `id`, known to be absent; its slot.
  size_t Add(std::string_view id, uint64_t hash, int32_t node);
  void Rehash(size_t slots);

  std::string chars_{};        // every id back to back, in insertion order
  std::vector<Slot> slots_{};  // a power of two in size, at most half full
  size_t size_ = 0;
};

}  // namespace ot::spatial
