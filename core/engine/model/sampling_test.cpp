/*
 * Pins the exact values that ValueDistribution and DwellSpec draw from seeded generators, and how
 * far each sample moves the generator. For the second check, two equal generators run side by
 * side, one through the sampler and one through an Advance by hand; if their next outputs agree,
 * they stand at the same point. The remaining tests cover clamping a DwellSpec, reducing a Dwell
 * to a static spec, and adding a wait to a turn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "core/engine/model/dwell.h"
#include "core/engine/model/value_dist.h"

namespace ot::model {
namespace {

using random::Pcg;

// The golden lists below belong to this seed; changing it means new lists.
constexpr uint64_t kSeed = 2026;
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
// The upper bound that the Clamped cases expect for a fixed Value and for a normal Std.
constexpr int64_t k2p40 = int64_t{1} << 40;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Advances a generator by the draws a sampler is meant to take.
using Advance = std::function<void(Pcg&)>;
// The results are dropped, since only the generator's movement matters. Draws are counted as calls
// to these functions and not as raw outputs, because a ziggurat sampler may reject a candidate and
// consume more than one output in a single call.
const Advance kOneNormal = [](Pcg& r) { random::NormFloat64(r); };
const Advance kOneExp = [](Pcg& r) { random::ExpFloat64(r); };
const Advance kOneUniform = [](Pcg& r) { random::Float64(r); };
const Advance kNoDraw = [](Pcg&) {};

TEST(ValueDistribution, SamplesPinnedValuesWithExactlyOneDrawEach) {
  struct Case {
    const char* name;
    ValueDistribution dist;
    std::vector<double> golden;  // first draws of Pcg(2026, 0)
    Advance advance;
  };
  const Case cases[] = {
      {"normal",
       {.Kind = ValueDistKind::kNormal, .Mean = 10, .Std = 2},
       {8.0448237929292663, 11.871268031837952, 12.616457190023347},
       kOneNormal},
      {"uniform",
       {.Kind = ValueDistKind::kUniform, .Min = 2, .Max = 5},
       {3.2907685212603766, 3.65499921581302, 3.0820638030632024},
       kOneUniform},
      {"exponential",
       {.Kind = ValueDistKind::kExponential, .Rate = 0.5},
       {2.6660636867105665, 0.57972734317733254, 2.2926950804111677},
       kOneExp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pcg rng(kSeed, 0);
    for (double want : c.golden) {
      auto got = c.dist.Sample(rng);
      ASSERT_TRUE(got.has_value());
      // Exact equality on purpose: a change in the order of the arithmetic that alters only the
      // last bit already fails.
      EXPECT_EQ(*got, want);
    }
    // Many draws, so the ziggurat's rarer fallback paths are crossed too.
    Pcg hand(kSeed, 1);
    Pcg sampled(kSeed, 1);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(c.dist.Sample(sampled).has_value());
      c.advance(hand);
    }
    // One further output from each generator: they agree here only if 2000 samples consumed as
    // much as 2000 draws by hand.
    EXPECT_EQ(sampled.Uint64(), hand.Uint64());
  }
}

TEST(ValueDistribution, UnknownKindIsAnInternalFaultAndDrawsNothing) {
  ValueDistribution d{.Kind = static_cast<ValueDistKind>(7)};
  Pcg rng(kSeed, 0);
  auto got = d.Sample(rng);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "ValueDistribution.Sample: unhandled kind 7 (unknown); the loader should have rejected it");
  // A fresh generator with the same arguments yields what rng should still have ahead of it, so a
  // draw taken before the failure would show.
  EXPECT_EQ(rng.Uint64(), Pcg(kSeed, 0).Uint64());
}

TEST(ValueDistribution, KindTexts) {
  EXPECT_EQ(String(ValueDistKind::kNormal), "normal");
  EXPECT_EQ(String(ValueDistKind::kUniform), "uniform");
  EXPECT_EQ(String(ValueDistKind::kExponential), "exponential");
  EXPECT_EQ(String(static_cast<ValueDistKind>(3)), "unknown");
}

TEST(DwellSpec, SamplesPinnedWaitsWithTheStatedDraws) {
  struct Case {
    const char* name;
    DwellSpec spec;
    std::vector<int64_t> golden;  // first waits drawn from Pcg(2026, 0)
    Advance advance;
  };
  // The bound is the number of values in the range, Max - Min + 1: 2 to 9 gives 8, and 2 to 8
  // gives 7. It has to match the sampler's own bound, because rejection in a bounded draw can
  // depend on it.
  const Advance bounded8 = [](Pcg& r) { random::Uint64n(r, 8); };
  const Advance bounded7 = [](Pcg& r) { random::Uint64n(r, 7); };
  // The normal and exponential rows use the same underlying draws as the ValueDistribution
  // goldens. There 8.0448 = 10 + 2z gives z = -0.978, and here 5 + 3z = 2.07 rounds to 2. Likewise
  // 2.666 at rate 0.5 is a unit draw of 1.333, and 4 * 1.333 = 5.33 is rounded up to 6. The capped
  // rows differ only where the wait exceeds Max: 8 and 9 become 7, and 6 and 8 become 5. Where Max
  // is not given, the waits are not capped.
  const Case cases[] = {
      {"fixed", {.Kind = DwellKind::kFixed, .Value = 4}, {4, 4, 4}, kNoDraw},
      {"uniform, span a power of two", {.Kind = DwellKind::kUniform, .Min = 2, .Max = 9}, {3, 7, 4, 5, 4, 3}, bounded8},
      {"uniform, other span", {.Kind = DwellKind::kUniform, .Min = 2, .Max = 8}, {7, 4, 8, 4, 2, 8}, bounded7},
      // The last wait comes from a draw below Min (round(5 - 3 * 2.16) = -1), raised to 1.
      {"normal", {.Kind = DwellKind::kNormal, .Min = 1, .Mean = 5, .Std = 3}, {2, 8, 9, 3, 6, 1}, kOneNormal},
      {"normal capped",
       {.Kind = DwellKind::kNormal, .Min = 1, .Max = 7, .Mean = 5, .Std = 3},
       {2, 7, 7, 3, 6, 1},
       kOneNormal},
      {"exponential", {.Kind = DwellKind::kExponential, .Mean = 4}, {6, 2, 5, 8, 1, 4}, kOneExp},
      {"exponential capped", {.Kind = DwellKind::kExponential, .Max = 5, .Mean = 4}, {5, 2, 5, 5, 1, 4}, kOneExp},
      {"forever", {.Kind = DwellKind::kForever}, {kMax64, kMax64}, kNoDraw},
      {"unknown kind", {.Kind = static_cast<DwellKind>(9), .Value = 4}, {1, 1}, kNoDraw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pcg rng(kSeed, 0);
    for (int64_t want : c.golden) EXPECT_EQ(c.spec.Sample(rng), want);
    Pcg hand(kSeed, 1);
    Pcg sampled(kSeed, 1);
    for (int i = 0; i < 2000; ++i) {
      c.spec.Sample(sampled);
      c.advance(hand);
    }
    EXPECT_EQ(sampled.Uint64(), hand.Uint64());
  }
}

TEST(DwellSpec, DegenerateParameters) {
  Pcg rng(kSeed, 0);
  // Follows rng through all four samples, one hand draw after each, so a sample added here needs
  // its matching draw. Parameters that make the draw irrelevant, such as a Mean or Std of 0, still
  // consume it; skipping it would shift everything sampled later from the same generator.
  Pcg hand(kSeed, 0);
  // Mean 0 gives ceil(0) = 0, which is raised to 1.
  EXPECT_EQ((DwellSpec{.Kind = DwellKind::kExponential, .Mean = 0}).Sample(rng), 1);
  random::ExpFloat64(hand);
  // Std 0 leaves the mean, and 2.5 rounds away from zero.
  EXPECT_EQ((DwellSpec{.Kind = DwellKind::kNormal, .Min = 1, .Mean = 2.5, .Std = 0}).Sample(rng), 3);
  random::NormFloat64(hand);
  // A one-value range still takes one bounded draw (below 1).
  EXPECT_EQ((DwellSpec{.Kind = DwellKind::kUniform, .Min = 4, .Max = 4}).Sample(rng), 4);
  random::Uint64n(hand, 1);
  // A NaN mean converts to 0 and is raised to Min.
  EXPECT_EQ((DwellSpec{.Kind = DwellKind::kNormal, .Min = 2, .Mean = kNaN, .Std = 1}).Sample(rng), 2);
  random::NormFloat64(hand);
  EXPECT_EQ(rng.Uint64(), hand.Uint64());
}

TEST(DwellSpec, Clamped) {
  struct Case {
    const char* name;
    DwellSpec in;
    // The argument to Clamped. In these cases 0 means that there is no static maximum: normal and
    // exponential then lose their Max, while a non-zero argument keeps it and raises it to at
    // least Min (normal) or 1 (exponential). The uniform rows hold Max to Min whatever is passed.
    int64_t static_max;
    DwellSpec want;
    bool changed;
  };
  using K = DwellKind;
  // The flag tells whether some member differs from the input, so a normal spec whose Max is
  // already 0 reports false. The "normal with static max" row moves three members at once: Max 2
  // rises to Min 4, Mean -1 to 0, and Std 1e13 falls to 2^40, about 1.1e12.
  const Case cases[] = {
      {"fixed 0 held to 1", {.Kind = K::kFixed, .Value = 0}, 0, {.Kind = K::kFixed, .Value = 1}, true},
      {"fixed negative", {.Kind = K::kFixed, .Value = -5}, 0, {.Kind = K::kFixed, .Value = 1}, true},
      {"fixed above 2^40", {.Kind = K::kFixed, .Value = k2p40 + 1}, 0, {.Kind = K::kFixed, .Value = k2p40}, true},
      {"fixed in range", {.Kind = K::kFixed, .Value = 7}, 0, {.Kind = K::kFixed, .Value = 7}, false},
      {"uniform max raised to min",
       {.Kind = K::kUniform, .Min = 5, .Max = 3},
       3,
       {.Kind = K::kUniform, .Min = 5, .Max = 5},
       true},
      {"uniform both held",
       {.Kind = K::kUniform, .Min = 0, .Max = 0},
       0,
       {.Kind = K::kUniform, .Min = 1, .Max = 1},
       true},
      {"uniform in range",
       {.Kind = K::kUniform, .Min = 2, .Max = 9},
       9,
       {.Kind = K::kUniform, .Min = 2, .Max = 9},
       false},
      {"normal without static max drops max",
       {.Kind = K::kNormal, .Min = 1, .Max = 8, .Mean = 3, .Std = 1},
       0,
       {.Kind = K::kNormal, .Min = 1, .Max = 0, .Mean = 3, .Std = 1},
       true},
      {"normal max 0 and no static max",
       {.Kind = K::kNormal, .Min = 1, .Mean = 3, .Std = 1},
       0,
       {.Kind = K::kNormal, .Min = 1, .Mean = 3, .Std = 1},
       false},
      {"normal with static max",
       {.Kind = K::kNormal, .Min = 4, .Max = 2, .Mean = -1, .Std = 1e13},
       2,
       {.Kind = K::kNormal, .Min = 4, .Max = 4, .Mean = 0, .Std = static_cast<double>(k2p40)},
       true},
      {"exponential without static max",
       {.Kind = K::kExponential, .Max = 9, .Mean = 2},
       0,
       {.Kind = K::kExponential, .Max = 0, .Mean = 2},
       true},
      {"exponential with static max",
       {.Kind = K::kExponential, .Max = -3, .Mean = 2},
       5,
       {.Kind = K::kExponential, .Max = 1, .Mean = 2},
       true},
      {"forever untouched",
       {.Kind = K::kForever, .Value = -1, .Max = 9},
       0,
       {.Kind = K::kForever, .Value = -1, .Max = 9},
       false},
      {"unknown kind untouched",
       {.Kind = static_cast<K>(8), .Value = -1},
       0,
       {.Kind = static_cast<K>(8), .Value = -1},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [got, changed] = c.in.Clamped(c.static_max);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(got.Kind, c.want.Kind);
    EXPECT_EQ(got.Value, c.want.Value);
    EXPECT_EQ(got.Min, c.want.Min);
    EXPECT_EQ(got.Max, c.want.Max);
    EXPECT_EQ(got.Mean, c.want.Mean);
    EXPECT_EQ(got.Std, c.want.Std);
  }
}

// NaN compares unequal to itself, so the table above could not hold this case: its EXPECT_EQ on
// Mean would fail. A true flag therefore does not promise that the returned numbers are finite.
TEST(DwellSpec, ClampedKeepsNaNAndReportsIt) {
  auto [got, changed] = (DwellSpec{.Kind = DwellKind::kExponential, .Mean = kNaN}).Clamped(0);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(std::isnan(got.Mean));
}

TEST(Dwell, StaticOf) {
  auto program = std::make_shared<const ExprProgram>(ExprProgram{.Raw = "speed * 2"});
  const PayloadValue seven{.Kind = ValueTypeEnum::kInt, .I = 7, .F = 0.5};
  const PayloadValue fallback{.Kind = ValueTypeEnum::kFloat, .I = 3, .F = 2.25};
  const Dwell computed = ComputedDwell{
      .Kind = DwellKind::kNormal,
      .Min = NewLiteral(seven),
      .Max = ExprOrElse{program, fallback},
      .Mean = ExprOrElse{program, fallback},
      .Std = NewLiteral(seven),
  };
  // The expression "speed * 2" plays no part in the result; a member given as ExprOrElse
  // contributes its fallback.
  DwellSpec got = StaticOf(computed);
  EXPECT_EQ(got.Kind, DwellKind::kNormal);
  EXPECT_EQ(got.Value, 0);  // not given
  EXPECT_EQ(got.Min, 7);    // literal's integer
  EXPECT_EQ(got.Max, 3);    // fallback's integer
  EXPECT_EQ(got.Mean, 2.25);
  EXPECT_EQ(got.Std, 0.5);

  const Dwell fixed = StaticDwell{.Kind = DwellKind::kForever, .Value = 2, .Min = 3, .Max = 4, .Mean = 5, .Std = 6};
  got = StaticOf(&fixed);
  EXPECT_EQ(got.Kind, DwellKind::kForever);
  EXPECT_EQ(got.Value + got.Min + got.Max, 9);
  EXPECT_EQ(got.Mean + got.Std, 11);

  // No dwell at all gives a fixed spec with every number 0. By the Clamped cases above, such a
  // Value of 0 would be held to 1.
  got = StaticOf(nullptr);
  EXPECT_EQ(got.Kind, DwellKind::kFixed);
  // The bitwise or of the three integers is 0 only if each of them is 0.
  EXPECT_EQ(got.Value | got.Min | got.Max, 0);
  EXPECT_EQ(got.Mean, 0);
  EXPECT_EQ(got.Std, 0);
}

TEST(Dwell, KindTexts) {
  const char* want[] = {"fixed", "uniform", "normal", "exponential", "forever", "unknown"};
  // The index into want is the enumerator's number, so this pins the enum's order too; 5 lies past
  // the last kind.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(String(static_cast<DwellKind>(k)), want[k]);
}

TEST(WakeAfter, NeverPassesTheLargestTurn) {
  struct Case {
    int64_t turn, wait, want;
  };
  // Around the limit, with turn kMax64 - 3: a wait of 2 ends one below it, 3 lands on it exactly,
  // and 4 would overflow int64_t and is held at it. The kMax64 waits are what a forever dwell
  // samples, so such an entity's wake turn is kMax64 whatever turn it starts from.
  const Case cases[] = {
      {10, 3, 13},
      {0, kMax64, kMax64},
      {5, kMax64, kMax64},
      {kMax64 - 3, 3, kMax64},
      {kMax64 - 3, 4, kMax64},
      {kMax64 - 3, 2, kMax64 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(WakeAfter(c.turn, c.wait), c.want) << c.turn << " + " << c.wait;
}

}  // namespace
}  // namespace ot::model
