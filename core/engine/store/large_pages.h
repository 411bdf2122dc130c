// An allocator for the large lists that a turn reads at random places: the store's flat
// columns, whose cells the entity steps of a shuffled worklist read and write, and the
// worklist, which the shuffle swaps at random places.
//
//   LargeColumn<int64_t> cells;  // std::vector<int64_t, LargePageAllocator<int64_t>>
//
// A list of several megabytes in 4 KB pages spans more pages than the processor's address
// translation cache holds, so most random reads wait for a page-table walk as well as for the
// data. A buffer of 2 MB or more is therefore aligned to 2 MB and the kernel is asked to back
// it with 2 MB pages (transparent huge pages; where the kernel declines, the buffer keeps
// 4 KB pages and works as before). Smaller buffers come from the ordinary allocator. Stateless:
// any two allocators are equal, and a buffer is freed by the path that made it, chosen by its
// size.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace ot::store {

inline constexpr size_t kLargePage = size_t{2} << 20;

template <class T>
struct LargePageAllocator {
  using value_type = T;

  LargePageAllocator() = default;
  template <class U>
  explicit(false) LargePageAllocator(const LargePageAllocator<U>& /*other*/) {}

  T* allocate(size_t n) {
    if (!large(n)) return std::allocator<T>().allocate(n);
    const size_t bytes = roundedBytes(n);
    void* p = std::aligned_alloc(kLargePage, bytes);
    if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice: a refusal leaves the buffer in ordinary pages.
    (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (!large(n)) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    std::free(p);
  }

  bool operator==(const LargePageAllocator& /*other*/) const { return true; }

 private:
  static bool large(size_t n) { return n >= kLargePage / sizeof(T); }
  // aligned_alloc takes a size that is a multiple of the alignment.
  static size_t roundedBytes(size_t n) {
    if (n > (static_cast<size_t>(-1) - kLargePage) / sizeof(T)) throw std::bad_alloc();
    return (n * sizeof(T) + kLargePage - 1) / kLargePage * kLargePage;
  }
};

// One flat column of per-row cells.
template <class T>
using LargeColumn = std::vector<T, LargePageAllocator<T>>;

}  // namespace ot::store
