#include "core/engine/calc/draw.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/numeric.h"

namespace ot::calc {
namespace {

using ot::random::Pcg;

// A bound whose biased band covers the first two words of Pcg(2026, 0).
constexpr int64_t kRejecting = (int64_t{3} << 61) + 1;

// How many words `rng` has drawn since it was `start`: the first k with start advanced k
// times equal to rng (compared by its next output).
int WordsTaken(Pcg start, Pcg rng) {
  const uint64_t next = rng.Uint64();
  for (int k = 0; k < 16; ++k) {
    Pcg probe = start;
    for (int j = 0; j < k; ++j) probe.Uint64();
    if (probe.Uint64() == next) return k;
  }
  return -1;
}

TEST(Draw, RandomGolden) {
  Pcg rng(2026, 0);
  // 0.43025617375345881, 0.55166640527100663, 0.36068793435440072
  const double want[] = {0x1.b895130cb15b2p-2, 0x1.1a7404e1e1b7dp-1, 0x1.71582d8874ae4p-2};
  for (double w : want) {
    const Answer a = Random(rng);
    EXPECT_EQ(a.Outcome, Outcome::kOK);
    EXPECT_TRUE(a.Value.Float);
    EXPECT_EQ(a.Value.F, w);
    EXPECT_GE(a.Value.F, 0.0);
    EXPECT_LT(a.Value.F, 1.0);
  }
}

TEST(Draw, RandomIntGolden) {
  Pcg rng(2026, 0);
  struct Case {
    int64_t n;
    int64_t want;
  };
  // One stream through every case, so each value also pins the words taken before it.
  const Case cases[] = {{6, 4},
                        {8, 5},
                        {1, 0},
                        {1000000007, 403890535},
                        {int64_t{1} << 40, 249403206922},
                        {9223372036854775807, 8304145392814874007},
                        {kRejecting, 4670225917629002767}};
  for (const Case& c : cases) {
    const Answer a = RandomInt(rng, c.n);
    EXPECT_EQ(a.Outcome, Outcome::kOK) << c.n;
    EXPECT_FALSE(a.Value.Float) << c.n;
    EXPECT_EQ(a.Value.I, c.want) << c.n;
  }
}

TEST(Draw, WordsTaken) {
  const Pcg start(2026, 0);
  struct Case {
    const char* what;
    int64_t n;  // 0 draws random()
    int words;
  };
  const Case cases[] = {
      {"random()", 0, 1},
      {"random_int(1)", 1, 1},
      {"random_int(2^40)", int64_t{1} << 40, 1},
      {"random_int(6)", 6, 1},
      // The first two words fall in the biased band of this bound and are drawn again.
      {"random_int(3 * 2^61 + 1)", kRejecting, 3},
  };
  for (const Case& c : cases) {
    Pcg rng = start;
    const Answer a = c.n == 0 ? Random(rng) : RandomInt(rng, c.n);
    EXPECT_EQ(a.Outcome, Outcome::kOK) << c.what;
    EXPECT_EQ(WordsTaken(start, rng), c.words) << c.what;
  }
  Pcg rng = start;
  EXPECT_EQ(RandomInt(rng, kRejecting).Value.I, 6631642846931279371);  // from the third word
}

TEST(Draw, NoValueWithoutABoundOrAStream) {
  const Pcg start(2026, 0);
  for (int64_t n : {int64_t{0}, int64_t{-5}, INT64_MIN}) {
    Pcg rng = start;
    const Answer a = RandomInt(rng, n);
    EXPECT_EQ(a.Outcome, Outcome::kNoValue) << n;
    EXPECT_EQ(WordsTaken(start, rng), 0) << n;
  }
  EXPECT_EQ(Draw(nullptr, kExprFuncRandom, Int(0)).Outcome, Outcome::kNoValue);
  EXPECT_EQ(Draw(nullptr, kExprFuncMin, Int(0)).Outcome, Outcome::kNoValue);
  Pcg rng = start;
  EXPECT_EQ(Draw(&rng, kExprFuncMin, Int(3)).Outcome, Outcome::kUnsupported);
  EXPECT_EQ(Draw(&rng, 0, Int(3)).Outcome, Outcome::kUnsupported);
  EXPECT_EQ(WordsTaken(start, rng), 0);
}

TEST(Draw, DispatchesByNumber) {
  Pcg a(2026, 0), b(2026, 0);
  EXPECT_EQ(Draw(&a, kExprFuncRandom, Int(0)).Value.F, Random(b).Value.F);
  EXPECT_EQ(Draw(&a, kExprFuncRandomInt, Int(1000)).Value.I, RandomInt(b, 1000).Value.I);
  EXPECT_EQ(Draw(&a, kExprFuncRandomInt, Int(-1)).Outcome, Outcome::kNoValue);
  EXPECT_EQ(a.Uint64(), b.Uint64());
}

}  // namespace
}  // namespace ot::calc
