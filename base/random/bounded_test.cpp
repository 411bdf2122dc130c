/*
 * Checks the range of bounded draws, that the signed forms consume the generator exactly as
 * Uint64n does, and that bad bounds abort.
 */
#include "base/random/bounded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace ot::random {
namespace {

TEST(Bounded, ResultsStayBelowTheBound) {
  // Powers of two take the masking path, the rest the multiply path; 0x8000000000000001 rejects
  // about half its draws and so exercises the redraw loop.
  const std::uint64_t bounds[] = {
      1, 2, 3, 6, 1u << 20, 0xFFFFFFFF00000001u, 0x8000000000000001u, std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t n : bounds) {
    Pcg rng(11, n);
    for (int k = 0; k < 2'000; ++k) ASSERT_LT(Uint64n(rng, n), n) << "n " << n;
  }
}

TEST(Bounded, SignedVariantsDrawExactlyAsUint64n) {
  for (int n : {1, 7, 1000, std::numeric_limits<int>::max()}) {
    Pcg a(5, 9), b(5, 9), c(5, 9);
    for (int k = 0; k < 100; ++k) {
      std::uint64_t expected = Uint64n(a, static_cast<std::uint64_t>(n));
      EXPECT_EQ(static_cast<std::uint64_t>(Int64n(b, n)), expected);
      EXPECT_EQ(static_cast<std::uint64_t>(IntN(c, n)), expected);
    }
    // Equal next outputs show that all three generators advanced by the same number of steps.
    std::uint64_t next = a.Uint64();
    EXPECT_EQ(b.Uint64(), next) << "n " << n;
    EXPECT_EQ(c.Uint64(), next) << "n " << n;
  }
  Pcg a(5, 9), b(5, 9);
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(static_cast<std::uint64_t>(Int64n(a, kLargest)), Uint64n(b, static_cast<std::uint64_t>(kLargest)));
}

TEST(BoundedDeathTest, NonPositiveBoundsAbort) {
  Pcg rng(1, 1);
  // The abort happens in a child process, whose stderr is matched.
  EXPECT_DEATH(Uint64n(rng, 0), "Uint64n: bound must be positive, got 0");
  EXPECT_DEATH(Int64n(rng, -5), "Int64n: bound must be positive, got -5");
  EXPECT_DEATH(IntN(rng, 0), "IntN: bound must be positive, got 0");
}

}  // namespace
}  // namespace ot::random
