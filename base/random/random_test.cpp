// Golden vectors: these values freeze the generator, the bounding and the ziggurats. A change
// to any of them breaks every recorded simulation run, so they must never be "updated".
#include "base/random/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace ot::random {
namespace {

TEST(PcgGolden, FirstOutputsOfFourGenerators) {
  struct Case {
    std::uint64_t seed;
    std::uint64_t stream;
    std::array<std::uint64_t, 5> outputs;
  };
  const Case cases[] = {
      {0, 0, {0x38ffff682123e08au, 0xacfc572dc29cb1fdu, 0x57ec35105c35c2dbu, 0x70cf668abad6ac57u, 0x664e36a97266a5fbu}},
      {0, 1, {0x1d4f13a4c76e2658u, 0x1a370885ca9b8600u, 0x0319dd3b9680d28au, 0x4e16ae79898c1d24u, 0x9344ed7e8b160801u}},
      {2026,
       0,
       {0xbfedc4a898658ad9u, 0x5811a7404e1e1b7du, 0xf56b8ac16c43a572u, 0x67655eb5bdf0f73bu, 0x1c0e8d3a1196ed0au}},
      {2026,
       1,
       {0x77e2ae18d388c988u, 0x336fe7c1898ae2e8u, 0xdf28210b87cf5ee6u, 0x29ae1ba6e18c9e68u, 0xe0a207a9c0a15b7cu}},
  };
  for (const Case& c : cases) {
    Pcg rng(c.seed, c.stream);
    for (std::size_t k = 0; k < c.outputs.size(); ++k) {
      EXPECT_EQ(rng.Uint64(), c.outputs[k]) << "seed " << c.seed << " stream " << c.stream << " draw " << k;
    }
  }
}

TEST(PcgGolden, Uint32IsTheHighHalfOfOneStep) {
  Pcg rng(7, 0);
  EXPECT_EQ(rng.Uint32(), 0x44ffd670u);
  EXPECT_EQ(rng.Uint32(), 0x4cba51e2u);
  EXPECT_EQ(rng.Uint32(), 0x1da0d28au);
  Pcg again(7, 0);
  again.Uint64();
  again.Uint64();
  EXPECT_EQ(again.Uint64() >> 32, 0x1da0d28au);
}

// The reference steps the whole 128-bit state with native 128-bit arithmetic, independently
// of the two-halves decomposition inside Pcg, and applies the DXSM output to the new state.
class ReferencePcg {
 public:
  ReferencePcg(std::uint64_t seed, std::uint64_t stream)
      : state_((static_cast<unsigned __int128>(seed) << 64) | stream) {}

  std::uint64_t Uint64() {
    const unsigned __int128 mul = (static_cast<unsigned __int128>(2549297995355413924u) << 64) | 4865540595714422341u;
    const unsigned __int128 inc = (static_cast<unsigned __int128>(6364136223846793005u) << 64) | 1442695040888963407u;
    state_ = state_ * mul + inc;
    auto hi = static_cast<std::uint64_t>(state_ >> 64);
    auto lo = static_cast<std::uint64_t>(state_);
    hi ^= hi >> 32;
    hi *= 0xda942042e4dd58b5u;
    hi ^= hi >> 48;
    return hi * (lo | 1);
  }

 private:
  unsigned __int128 state_;
};

TEST(PcgGolden, AgreesWithNative128BitArithmetic) {
  // All-ones halves make every carry in the decomposition fire on the first step.
  const std::uint64_t seeds[][2] = {{0, 0}, {2026, 1}, {~0ull, ~0ull}, {0x8000000000000000u, 0xFFFFFFFFFFFFFFFFu}};
  for (const auto& s : seeds) {
    Pcg rng(s[0], s[1]);
    ReferencePcg reference(s[0], s[1]);
    for (int step = 0; step < 10'000; ++step) {
      ASSERT_EQ(rng.Uint64(), reference.Uint64()) << "seed " << s[0] << " stream " << s[1] << " step " << step;
    }
  }
}

TEST(BoundedGolden, Uint64nOnAFixedGenerator) {
  struct Case {
    std::uint64_t n;
    std::array<std::uint64_t, 8> values;
    std::uint64_t next_raw;  // the draw after the eight: pins how many draws they consumed
  };
  const Case cases[] = {
      {6, {1, 1, 0, 1, 5, 4, 5, 3}, 0x9cfb2067db9bce33u},
      {10, {2, 2, 1, 1, 8, 7, 9, 5}, 0x9cfb2067db9bce33u},
      {1u << 20, {94430, 460192, 4945, 962149, 1046718, 537977, 331995, 735218}, 0x9cfb2067db9bce33u},
      {0xFFFFFFFF00000001u,
       {4971928289933367918u, 5528821526255416253u, 2134937713869013190u, 3091447865510700784u, 15963695822869465080u,
        14648062312911459944u, 18394098933336906068u, 9866652732781089679u},
       0x9cfb2067db9bce33u},
      // 2^63 + 1 rejects about half of all draws, so this freezes the rejection loop.
      {0x8000000000000001u,
       {1067468857183046056u, 1545723933115242290u, 7981847913293151327u, 4933326367539174393u, 1989130996283544058u,
        931801694461630399u, 143295947393032467u, 3604540931571026128u},
       0xe33b5fd90427c29au},
  };
  for (const Case& c : cases) {
    Pcg rng(7, 0);
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      EXPECT_EQ(Uint64n(rng, c.n), c.values[k]) << "n " << c.n << " draw " << k;
    }
    EXPECT_EQ(rng.Uint64(), c.next_raw) << "n " << c.n;
  }
}

TEST(UniformGolden, Float64OnAFixedGenerator) {
  Pcg rng(7, 0);
  for (double expected :
       {0.99492655544193176, 0.82249589211294349, 0.025700662984130429, 0.21966005173949255, 0.32626647886333848}) {
    EXPECT_EQ(Float64(rng), expected);
  }
}

TEST(ZigguratGolden, FirstDeviatesOnSeed2026) {
  Pcg normal_rng(2026, 0);
  for (double expected :
       {-0.97758810353536707, 0.93563401591897599, 1.3082285950116732, -0.71478486829981502, 0.19954368255978339}) {
    EXPECT_EQ(NormFloat64(normal_rng), expected);
  }
  Pcg exp_rng(2026, 0);
  for (double expected :
       {1.3330318433552832, 0.28986367158866627, 1.1463475402055838, 1.8310814190464597, 0.060850890064611224}) {
    EXPECT_EQ(ExpFloat64(exp_rng), expected);
  }
}

TEST(ZigguratGolden, LongRunsFreezeTheTailAndWedgePaths) {
  // Ten thousand deviates take a few hundred extra draws through the tail and wedge
  // fallbacks; the exact sum and the generator's position afterwards pin all of them.
  Pcg normal_rng(2026, 0);
  double normal_sum = 0;
  for (int k = 0; k < 10'000; ++k) normal_sum += NormFloat64(normal_rng);
  EXPECT_EQ(normal_sum, -279.39085351815754);
  EXPECT_EQ(normal_rng.Uint64(), 0x660c17dbe0e7cf35u);

  Pcg exp_rng(2026, 0);
  double exp_sum = 0;
  for (int k = 0; k < 10'000; ++k) exp_sum += ExpFloat64(exp_rng);
  EXPECT_EQ(exp_sum, 10134.5131592004);
  EXPECT_EQ(exp_rng.Uint64(), 0xced2f90bd0845097u);
}

TEST(Statistics, MomentsAndFrequenciesOnAFixedSeed) {
  constexpr int kDraws = 200'000;
  Pcg rng(42, 3);

  double sum = 0, sum_sq = 0;
  for (int k = 0; k < kDraws; ++k) {
    double z = NormFloat64(rng);
    sum += z;
    sum_sq += z * z;
  }
  double mean = sum / kDraws;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(sum_sq / kDraws - mean * mean, 1.0, 0.02);

  double exp_sum = 0;
  for (int k = 0; k < kDraws; ++k) {
    double e = ExpFloat64(rng);
    ASSERT_GE(e, 0.0);
    exp_sum += e;
  }
  EXPECT_NEAR(exp_sum / kDraws, 1.0, 0.01);

  constexpr int kDieRolls = 600'000;
  std::array<int, 6> counts{};
  for (int k = 0; k < kDieRolls; ++k) ++counts[Uint64n(rng, 6)];
  for (int face = 0; face < 6; ++face) {
    EXPECT_NEAR(counts[face], kDieRolls / 6.0, 0.02 * kDieRolls / 6.0) << "face " << face;
  }

  for (int k = 0; k < kDraws; ++k) {
    double u = Float64(rng);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

}  // namespace
}  // namespace ot::random
