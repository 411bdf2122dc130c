// `RecordBlocks<T>`: small trivially copyable words kept in order, in fixed blocks that never
// move, cut from chunks that double in size up to 2 MB in large pages.
//
//   RecordBlocks<uint32_t> words;
//   if (words.Full()) words.NewBlock();
//   words.Put(7);
//   words.size();  // 1
//   words[0];      // 7
//   words.Close();  // Full for good
//
// The retained message list writes millions of these at full scale, one after another, and
// reads them only when the list is read. In 4 KB pages each page's first write is a page fault
// of its own; in 2 MB pages there are few. Put is the whole of a write, for an inline caller;
// NewBlock, once per block, stays out of line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/engine/store/large_pages.h"

namespace ot::runtime {

template <class T>
class RecordBlocks {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr size_t kBlock = 4096;

  // Whether the last block has no room left (or none was taken): NewBlock before the next Put.
  bool Full() const { return next_ == end_; }
  // The words the last block has room for before it is full.
  size_t Room() const { return static_cast<size_t>(end_ - next_); }
  // Writes the word at the end of the last block, which is not full.
  void Put(T word) { *next_++ = word; }
  // Takes no more words: Full from now on, and NewBlock is not called again.
  void Close() { end_ = next_; }
  // Starts the next block.
  [[gnu::noinline]] void NewBlock() {
    if (chunkBlocksLeft_ == 0) {
      const size_t blocks = std::min(kMaxChunkBlocks, size_t{1} << std::min<size_t>(chunks_.size(), 16));
      const size_t n = blocks * kBlock;
      chunks_.emplace_back(store::LargePageAllocator<T>().allocate(n), FreeChunk{n});
      chunkBlocksLeft_ = blocks;
    }
    const size_t blocks = chunks_.back().get_deleter().words / kBlock;
    blocks_.push_back(chunks_.back().get() + (blocks - chunkBlocksLeft_) * kBlock);
    --chunkBlocksLeft_;
    next_ = blocks_.back();
    end_ = next_ + kBlock;
  }

  size_t size() const {
    return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlock + static_cast<size_t>(next_ - blocks_.back());
  }
  // The word at position i, below size().
  const T& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }

 private:
  // A chunk holds up to this many blocks (2 MB).
  static constexpr size_t kMaxChunkBlocks = std::max<size_t>(1, store::kLargePage / (kBlock * sizeof(T)));

  // A chunk's storage, given back to the allocator with its size.
  struct FreeChunk {
    size_t words = 0;
    void operator()(T* p) const { store::LargePageAllocator<T>().deallocate(p, words); }
  };
  std::vector<std::unique_ptr<T[], FreeChunk>> chunks_{};
  size_t chunkBlocksLeft_ = 0;  // the blocks of the last chunk not handed out yet
  std::vector<T*> blocks_{};    // in order, kBlock words each
  T* next_ = nullptr;           // where the next word goes, in the last block
  T* end_ = nullptr;            // the end of the last block
};

}  // namespace ot::runtime
