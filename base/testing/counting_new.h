// Counts every heap allocation of a test program, for tests that a piece of code allocates
// nothing once warmed.
//
//   #include "base/testing/counting_new.h"   // in exactly one source file of the test binary
//   const long before = ot::testing::HeapAllocations();
//   DoWork();
//   EXPECT_EQ(ot::testing::HeapAllocations() - before, 0);
//
// The header replaces the global operator new and delete (plain and array forms; the aligned
// forms are left to the library), so it must be included by one source file per binary only: a
// second inclusion defines the operators twice and the link fails. The count is one atomic
// counter, so it is safe from any thread, and it counts every thread's allocations. Under the
// sanitizers nothing is counted: tests check kCountsAllocations and skip.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// The sanitizers replace operator new and delete themselves and report memory that one of
// theirs allocates and one of ours frees, so under them nothing is replaced or counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OT_COUNTING_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OT_COUNTING_NEW 0
#endif
#endif
#ifndef OT_COUNTING_NEW
#define OT_COUNTING_NEW 1
#endif

namespace ot::testing {

// Whether allocations are counted in this build; tests skip their counts when they are not.
inline constexpr bool kCountsAllocations = OT_COUNTING_NEW != 0;

inline std::atomic<long> heapAllocations{0};

// Heap allocations made through operator new since the program started (0 when not counted).
inline long HeapAllocations() { return heapAllocations.load(std::memory_order_relaxed); }

}  // namespace ot::testing

#if OT_COUNTING_NEW
// The replacement operator new hands out malloc'd memory, so free in operator delete matches it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ot::testing::heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif  // OT_COUNTING_NEW
