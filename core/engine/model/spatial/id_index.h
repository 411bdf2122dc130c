// IdIndex: a topology's node ids to their node indices, for the million-node networks a
// scenario may read: the ids back to back in one buffer and an open-addressing table of
// entry numbers, so that a lookup costs one hash and about one probe, and the index costs
// some 30 bytes per node rather than a tree node each.
//
//   IdIndex index = {{"a", 0}, {"b", 1}};
//   index["c"] = 2;                          // inserts
//   index.find("b")->second;                 // 1
//   index.find("z") == index.end();          // true
//   index.emplace("a", 9).second;            // false: "a" keeps 0
//
// Iteration is in insertion order. A reference from operator[] and an iterator are valid until
// the next insertion. A plain value: copies are deep; read-only use from any number of
// threads is safe, a write needs the only reference.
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
  // What an iterator points at: an id and its node index.
  struct Entry {
    std::string_view first;
    int32_t second = 0;
  };

  class Iterator {
   public:
    const Entry& operator*() const { return entry_; }
    const Entry* operator->() const { return &entry_; }
    Iterator& operator++() {
      *this = index_->At(at_ + 1);
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_ && at_ == other.at_; }

   private:
    friend class IdIndex;
    Iterator(const IdIndex* index, size_t at, Entry entry) : index_(index), at_(at), entry_(entry) {}

    const IdIndex* index_;
    size_t at_;  // the entry number; size() at the end
    Entry entry_;
  };

  IdIndex() = default;
  IdIndex(std::initializer_list<std::pair<std::string_view, int32_t>> entries);

  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  // Room for `count` ids in all without a rehash.
  void reserve(size_t count);

  Iterator begin() const { return At(0); }
  Iterator end() const { return At(size()); }
  Iterator find(std::string_view id) const { return At(Find(id, Hash(id))); }
  bool contains(std::string_view id) const { return Find(id, Hash(id)) != size(); }
  // The node index of `id`; throws std::out_of_range when there is none.
  int32_t at(std::string_view id) const;

  // Adds `id` with `node` unless it is there; the entry and whether it was added.
  std::pair<Iterator, bool> emplace(std::string_view id, int32_t node);
  // The node index of `id`, added as 0 when it is not there.
  int32_t& operator[](std::string_view id);

  // The same ids with the same node indices, in any order.
  bool operator==(const IdIndex& other) const;

 private:
  static uint64_t Hash(std::string_view id);
  std::string_view Key(size_t entry) const;
  Iterator At(size_t entry) const;
  // The entry of `id`, or size() when there is none.
  size_t Find(std::string_view id, uint64_t hash) const;
  // Appends `id` as a new entry, known to be absent.
  size_t Add(std::string_view id, uint64_t hash, int32_t node);
  void Rehash(size_t slots);

  std::string chars_{};           // every id back to back, in entry order
  std::vector<size_t> ends_{};    // where entry k's id ends in chars_
  std::vector<int32_t> values_{};  // entry k's node index
  // Empty slots are 0; a used one holds the hash's high 32 bits and 1 + its entry number.
  // A power of two in size, at most half full.
  std::vector<uint64_t> slots_{};
};

}  // namespace ot::spatial
