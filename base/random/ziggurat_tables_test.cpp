/*
 * Checks the committed ziggurat tables in two ways: chosen entries against literals, and whole
 * tables against a recurrence run afresh. BuildTables derives k, w and f from the tail start and
 * strip area constants, and ExpectMatchesCommitted compares them entry by entry. The literal test
 * demands equality, while the rebuilt tables may differ by one step, since std::exp and std::log
 * can round differently between math libraries.
 */
#include "base/random/ziggurat_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ot::random {
namespace {

TEST(ZigguratTables, PinnedEntries) {
  EXPECT_EQ(kNormalK[0], 0x76ad2212u);
  EXPECT_EQ(kNormalK[1], 0u);
  EXPECT_EQ(kNormalK[64], 0x7eddc78eu);
  EXPECT_EQ(kNormalK[127], 0x77d664e5u);
  EXPECT_EQ(kNormalW[0], 1.729040466e-09f);
  EXPECT_EQ(kNormalW[64], 7.138996616e-10f);
  EXPECT_EQ(kNormalW[127], 1.603094768e-09f);
  EXPECT_EQ(kNormalF[0], 1.0f);
  EXPECT_EQ(kNormalF[64], 3.087636232e-01f);
  EXPECT_EQ(kNormalF[127], 2.669629175e-03f);

  EXPECT_EQ(kExpK[0], 0xe290a139u);
  EXPECT_EQ(kExpK[1], 0u);
  EXPECT_EQ(kExpK[128], 0xfe1611e7u);
  EXPECT_EQ(kExpK[255], 0xe6da6ecfu);
  EXPECT_EQ(kExpW[0], 2.024955537e-09f);
  EXPECT_EQ(kExpW[128], 3.889086553e-10f);
  EXPECT_EQ(kExpW[255], 1.792124782e-09f);
  EXPECT_EQ(kExpF[0], 1.0f);
  EXPECT_EQ(kExpF[128], 1.881812066e-01f);
  EXPECT_EQ(kExpF[255], 4.541343660e-04f);
}

template <std::size_t N>
struct Tables {
  std::array<std::uint32_t, N> k{};
  std::array<float, N> w{};
  std::array<float, N> f{};
};

// Marsaglia & Tsang's recurrence: walk the strips down from the tail, each new edge x chosen so
// that the strip above it has area v under the density g (monotone, with inverse g_inverse).
template <std::size_t N, class Density, class Inverse>
Tables<N> BuildTables(double r, double v, double m, Density g, Inverse g_inverse) {
  Tables<N> t;
  double x = r;
  double previous = x;
  double q = v / g(x);
  // The base strip counts as a rectangle of width q = v / g(r), and x / q is the share of it below
  // r. For the normal table q is about 3.713, so the share is 3.4426 / 3.713, about 0.927 of 2^31.
  t.k[0] = static_cast<std::uint32_t>((x / q) * m);
  // No magnitude is below 0, so a draw that lands in strip 1 goes on to the wedge test.
  t.k[1] = 0;
  t.w[0] = static_cast<float>(q / m);
  t.w[N - 1] = static_cast<float>(x / m);
  t.f[0] = 1.0f;
  t.f[N - 1] = static_cast<float>(g(x));
  // Stopping at 1 keeps the unsigned index from wrapping and leaves the entries at 0 as set above.
  for (std::size_t i = N - 2; i >= 1; --i) {
    x = g_inverse(v / x + g(x));
    // Needs the old edge, so it must run before previous is overwritten.
    t.k[i + 1] = static_cast<std::uint32_t>((x / previous) * m);
    previous = x;
    t.f[i] = static_cast<float>(g(x));
    t.w[i] = static_cast<float>(x / m);
  }
  return t;
}

// Positive finite floats order like their bit patterns, so the difference is a count of ulps.
int FloatUlps(float a, float b) {
  auto bits_a = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(a));
  auto bits_b = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(b));
  return static_cast<int>(std::llabs(bits_a - bits_b));
}

template <std::size_t N>
void ExpectMatchesCommitted(const Tables<N>& fresh, const std::array<std::uint32_t, N>& k,
                            const std::array<float, N>& w, const std::array<float, N>& f) {
  for (std::size_t i = 0; i < N; ++i) {
    // Widened to signed first: in 32-bit unsigned arithmetic 5 - 6 would wrap to 2^32 - 1.
    EXPECT_LE(std::llabs(static_cast<long long>(fresh.k[i]) - static_cast<long long>(k[i])), 1) << "k[" << i << "]";
    EXPECT_LE(FloatUlps(fresh.w[i], w[i]), 1) << "w[" << i << "]";
    EXPECT_LE(FloatUlps(fresh.f[i], f[i]), 1) << "f[" << i << "]";
  }
}

TEST(ZigguratTables, CommittedTablesMatchAFreshRecurrence) {
  // The scale is 2^31 because NormFloat64 compares the magnitude of a signed 32-bit draw.
  auto normal = BuildTables<128>(
      kNormalR, kNormalStripArea, 0x1p31, [](double x) { return std::exp(-0.5 * x * x); },
      [](double y) { return std::sqrt(-2.0 * std::log(y)); });
  ExpectMatchesCommitted(normal, kNormalK, kNormalW, kNormalF);

  // ExpFloat64 uses all 32 bits as the magnitude, hence 2^32.
  auto exponential = BuildTables<256>(
      kExpR, kExpStripArea, 0x1p32, [](double x) { return std::exp(-x); }, [](double y) { return -std::log(y); });
  ExpectMatchesCommitted(exponential, kExpK, kExpW, kExpF);
}

}  // namespace
}  // namespace ot::random
