#include "core/engine/runtime/eval/select.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/random/uniform.h"
#include "core/engine/model/age_matrix.h"

namespace ot::eval {
namespace {

using model::SelectorKind;
using ::testing::ElementsAreArray;

// Masks are plain arrays: std::vector<bool> has no contiguous storage.
struct Mask {
  explicit Mask(const std::vector<char>& in) : n(in.size()), flags(std::make_unique<bool[]>(in.size())) {
    for (size_t i = 0; i < n; ++i) flags[i] = in[i] != 0;
  }
  std::span<const bool> span() const { return {flags.get(), n}; }
  size_t n;
  std::unique_ptr<bool[]> flags;
};

struct Case {
  std::string name;
  SelectorKind kind;
  std::vector<char> mask;
  std::vector<double> row;
  int wantEvent;
  int wantColumn;  // SelectedColumn
  bool wantDraw;   // one number drawn from the stream
  std::vector<double> wantProbabilities{};
};

// Cases whose result does not depend on the roll.
TEST(SelectIntoTest, ResultsAndDraws) {
  const Case cases[] = {
      {"first valid picks the first true entry", SelectorKind::kFirstValidWins, {0, 1, 1}, {}, 1, 0, false},
      {"first valid with nothing valid", SelectorKind::kFirstValidWins, {0, 0}, {}, -1, 0, false},
      {"with stay, every event masked: stay, still one draw",
       SelectorKind::kProbabilisticWithStay,
       {0, 0},
       {0.2, 0.5, 0.3},
       -1,
       0,
       true,
       {1, 0, 0}},
      {"with stay, zero stay and everything masked: certain stay, one draw",
       SelectorKind::kProbabilisticWithStay,
       {0, 0},
       {0, 0.5, 0.5},
       -1,
       0,
       true,
       {1, 0, 0}},
      {"with stay, every weight zero: sum 0 keeps the row unnormalised",
       SelectorKind::kProbabilisticWithStay,
       {1, 1},
       {0, 0, 0},
       -1,
       0,
       true,
       {1, 0, 0}},
      {"with stay, one valid event with all the weight",
       SelectorKind::kProbabilisticWithStay,
       {0, 1, 0},
       {0, 0.4, 0.6, 0.9},
       1,
       2,
       true,
       {0, 0, 1, 0}},
      {"with stay, two columns, event masked: stay, one draw",
       SelectorKind::kProbabilisticWithStay,
       {0},
       {0.2, 0.8},
       -1,
       0,
       true,
       {1, 0}},
      {"with stay, two columns, no mask flag: the event counts as masked",
       SelectorKind::kProbabilisticWithStay,
       {},
       {0.4, 0.6},
       -1,
       0,
       true,
       {1, 0}},
      {"with stay, two columns of weight 0: certain stay, one draw",
       SelectorKind::kProbabilisticWithStay,
       {1},
       {0, 0},
       -1,
       0,
       true,
       {1, 0}},
      {"with stay, two columns, zero stay: certain event",
       SelectorKind::kProbabilisticWithStay,
       {1},
       {0, 3},
       0,
       1,
       true,
       {0, 1}},
      {"with stay, empty row: nothing drawn", SelectorKind::kProbabilisticWithStay, {}, {}, -1, -1, false},
      {"stayless, every event masked: no draw", SelectorKind::kStaylessProbabilistic, {0, 0}, {0.5, 0.5}, -1, 0, false},
      {"stayless, valid events of weight 0: no draw",
       SelectorKind::kStaylessProbabilistic,
       {1, 0},
       {0, 1},
       -1,
       0,
       false},
      {"stayless, empty mask: no draw", SelectorKind::kStaylessProbabilistic, {}, {}, -1, 0, false},
      {"stayless, one event with weight", SelectorKind::kStaylessProbabilistic, {1, 1, 1}, {0, 2, 0}, 1, 0, true},
      {"stayless, a wide row",
       SelectorKind::kStaylessProbabilistic,
       {0, 0, 0, 0, 1, 0},
       {1, 1, 1, 1, 1, 1},
       4,
       0,
       true},
      {"unknown kind 0", static_cast<SelectorKind>(0), {1}, {1, 1}, -1, 0, false},
      {"unknown kind 4", static_cast<SelectorKind>(4), {1}, {1}, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    random::Pcg rng(2026, 1);
    random::Pcg before = rng;
    std::vector<double> buffer;
    const Mask mask(c.mask);
    const SelectionResult got = SelectInto(buffer, rng, c.kind, mask.span(), c.row);
    EXPECT_EQ(got.EventIdx, c.wantEvent);
    EXPECT_EQ(got.SelectedColumn, c.wantColumn);
    // The stream moved by exactly one number when a roll was drawn, else not at all.
    const double expectRoll = random::Float64(before);
    EXPECT_EQ(rng.Uint64() == before.Uint64(), c.wantDraw);
    const bool withStay = c.kind == SelectorKind::kProbabilisticWithStay;
    EXPECT_EQ(got.Rolled, withStay && c.wantDraw);
    if (got.Rolled) {
      EXPECT_EQ(got.Roll, expectRoll);
    }
    EXPECT_THAT(std::vector<double>(got.Probabilities.begin(), got.Probabilities.end()),
                ElementsAreArray(c.wantProbabilities));
  }
}

// Row 0.5, 0.5 with the event valid: the roll alone decides, at the boundary 0.5.
TEST(SelectIntoTest, WithStayColumnFollowsTheRoll) {
  const bool mask[] = {true};
  const double row[] = {0.5, 0.5};
  int stays = 0, fires = 0;
  for (uint64_t stream = 0; stream < 64; ++stream) {
    random::Pcg rng(2026, stream);
    random::Pcg copy = rng;
    const double r = random::Float64(copy);
    std::vector<double> buffer;
    const SelectionResult got = SelectInto(buffer, rng, SelectorKind::kProbabilisticWithStay, mask, row);
    ASSERT_TRUE(got.Rolled);
    EXPECT_EQ(got.Roll, r);
    EXPECT_EQ(got.SelectedColumn, r < 0.5 ? 0 : 1) << "roll " << r;
    EXPECT_EQ(got.EventIdx, got.SelectedColumn - 1);
    (got.EventIdx < 0 ? stays : fires)++;
  }
  EXPECT_GT(stays, 0);
  EXPECT_GT(fires, 0);
}

// The pair weights a step settles once per state select exactly as SelectInto does on the
// row: the same roll, column, event and normalised weights, the event masked out or not.
TEST(SelectIntoTest, SettledStayPairSelectsAsTheRow) {
  const std::vector<std::vector<double>> rows = {{0.9921875, 0.0078125}, {0.5, 0.5}, {3, 1}, {0, 0}, {0, 1}, {1, 0},
                                                 {1e-300, 1e-300}};
  for (const std::vector<double>& row : rows) {
    for (const bool inForce : {true, false}) {
      const bool mask[] = {inForce};
      const StayPair pair = NormaliseStayPair(row[0], inForce ? row[1] : 0);
      for (uint64_t stream = 0; stream < 32; ++stream) {
        random::Pcg rng(2026, stream);
        random::Pcg copy = rng;
        std::vector<double> buffer;
        const SelectionResult want = SelectInto(buffer, rng, SelectorKind::kProbabilisticWithStay, mask, row);
        const SelectionResult got = SelectStayPair(pair, random::Float64(copy));
        SCOPED_TRACE(testing::Message() << "row " << row[0] << ", " << row[1] << " in force " << inForce);
        EXPECT_EQ(got.Roll, want.Roll);
        EXPECT_EQ(got.SelectedColumn, want.SelectedColumn);
        EXPECT_EQ(got.EventIdx, want.EventIdx);
        EXPECT_TRUE(got.Rolled);
        EXPECT_THAT(got.Probabilities, ElementsAreArray(want.Probabilities));
      }
    }
  }
}

// Weights are renormalised over the valid events only, so a masked-out event is never chosen
// and the frequencies follow the remaining weights.
TEST(SelectIntoTest, MaskedWeightsAreRenormalised) {
  const bool mask[] = {true, false, true};
  const double withStay[] = {1, 1, 5, 2};
  const double stayless[] = {1, 5, 3};
  random::Pcg rng(7, 3);
  std::vector<double> buffer;
  int countsWith[4] = {}, countsStayless[3] = {};
  constexpr int kRuns = 40000;
  for (int i = 0; i < kRuns; ++i) {
    countsWith[SelectInto(buffer, rng, SelectorKind::kProbabilisticWithStay, mask, withStay).SelectedColumn]++;
    countsStayless[SelectInto(buffer, rng, SelectorKind::kStaylessProbabilistic, mask, stayless).EventIdx]++;
  }
  EXPECT_EQ(countsWith[2], 0);
  EXPECT_NEAR(countsWith[0] / double(kRuns), 0.25, 0.015);
  EXPECT_NEAR(countsWith[3] / double(kRuns), 0.5, 0.015);
  EXPECT_EQ(countsStayless[1], 0);
  EXPECT_NEAR(countsStayless[2] / double(kRuns), 0.75, 0.015);
}

// The caller's buffer is the work row when it is large enough, and Probabilities aliases it.
TEST(SelectIntoTest, ReusesTheCallersBuffer) {
  const bool mask[] = {true, true};
  const double row[] = {1, 1, 2};
  std::vector<double> buffer;
  buffer.reserve(8);
  const double* data = buffer.data();
  random::Pcg rng(1, 1);
  const SelectionResult got = SelectInto(buffer, rng, SelectorKind::kProbabilisticWithStay, mask, row);
  EXPECT_EQ(buffer.data(), data);
  EXPECT_EQ(got.Probabilities.data(), data);
  EXPECT_THAT(std::vector<double>(got.Probabilities.begin(), got.Probabilities.end()),
              ElementsAreArray({0.25, 0.25, 0.5}));
  // A shorter row after a longer one (states with fewer events) uses the front of the buffer.
  const double shorter[] = {3, 1};
  const SelectionResult next = SelectInto(buffer, rng, SelectorKind::kProbabilisticWithStay, mask, shorter);
  EXPECT_EQ(next.Probabilities.data(), data);
  EXPECT_THAT(std::vector<double>(next.Probabilities.begin(), next.Probabilities.end()),
              ElementsAreArray({0.75, 0.25}));
}

// The caller picks the row in force for the entity's age; a one-hot row makes the choice
// independent of the roll.
TEST(SelectIntoTest, RowForAgeDecidesTheEvent) {
  const model::AgeMatrix dense{.Rows = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const model::AgeMatrix sparse{.Rows = {{0, 1, 0}, {0, 0, 1}}, .AgeKeys = std::vector<int64_t>{0, 10}};
  struct AgeCase {
    const model::AgeMatrix* m;
    int64_t age;
    int want;
  } ageCases[] = {
      {&dense, 0, -1}, {&dense, 1, 0},   {&dense, 2, 1},   {&dense, 40, 1},
      {&sparse, 3, 0}, {&sparse, 10, 1}, {&sparse, 99, 1},
  };
  const bool mask[] = {true, true};
  random::Pcg rng(2026, 1);
  std::vector<double> buffer;
  for (const AgeCase& c : ageCases) {
    const model::AgeRow row = c.m->RowForAge(c.age);
    ASSERT_NE(row.Row, nullptr);
    EXPECT_EQ(SelectInto(buffer, rng, SelectorKind::kProbabilisticWithStay, mask, *row.Row).EventIdx, c.want)
        << (c.m->Sparse() ? "sparse" : "dense") << " age " << c.age;
  }
}

// The stay table chooses as the general selection does, for every row, mask and roll: the
// running totals, the division by the masked sum, a zero sum, columns beyond the events and
// totals that rounding leaves below the roll.
TEST(StayTableTest, ChoosesAsSelectIntoForEveryMaskAndRoll) {
  const std::vector<std::vector<double>> rows = {
      {0.125, 0.375, 0.25, 0.25},  {0.25, 0.5, 0.25, 0}, {0, 0, 0, 0},
      {0.1, 0.2, 0.3, 0.4, 0.7},  // a column beyond the three events
      {1.0 / 3, 1.0 / 3, 1.0 / 3},
  };
  constexpr size_t kEvents = 3;
  const StayTable table(rows, kEvents);
  ASSERT_FALSE(table.Empty());
  random::Pcg rng(2026, 1);
  std::vector<double> buffer;
  for (size_t row = 0; row < rows.size(); ++row) {
    for (uint32_t bits = 0; bits < (1u << kEvents); ++bits) {
      const bool mask[kEvents] = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
      for (int draw = 0; draw < 64; ++draw) {
        random::Pcg roll = rng;
        const double r = random::Float64(roll);
        const int want = SelectInto(buffer, rng, SelectorKind::kProbabilisticWithStay, mask, rows[row]).EventIdx;
        ASSERT_EQ(table.Select(row, bits, r), want) << "row " << row << " mask " << bits << " roll " << r;
      }
    }
  }
}

TEST(StayTableTest, EmptyOutsideItsLimits) {
  struct LimitCase {
    std::string name;
    std::vector<std::vector<double>> rows;
    size_t events;
    bool wantEmpty;
  } cases[] = {
      {"four events", {{0.2, 0.2, 0.2, 0.2, 0.2}}, 4, false},
      {"five events", {{0.2, 0.2, 0.2, 0.2, 0.1, 0.1}}, 5, true},
      {"nine columns", {std::vector<double>(9, 0.125)}, 2, true},
      {"an empty row", {{0.5, 0.5}, {}}, 1, true},
  };
  for (const LimitCase& c : cases) EXPECT_EQ(StayTable(c.rows, c.events).Empty(), c.wantEmpty) << c.name;
}

}  // namespace
}  // namespace ot::eval
