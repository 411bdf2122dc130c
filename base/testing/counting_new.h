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
// counter, so it is safe from any thread, and it counts every thread's allocations.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement operator new hands out malloc'd memory, so free in operator delete matches it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace ot::testing {

inline std::atomic<long> heapAllocations{0};

// Heap allocations made through operator new since the program started.
inline long HeapAllocations() { return heapAllocations.load(std::memory_order_relaxed); }

}  // namespace ot::testing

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
