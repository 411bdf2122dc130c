/*
 * Checks which fields get history rings, where the rings land in the field list and which finding
 * a refused field gives. Most tests pass an authored block through Build, then compare the machine
 * it returns and the findings left in errors. The last one calls ExpandHistories directly on a
 * field made by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/load/field.h"
#include "core/engine/compile/load/field_test_util.h"

namespace ot::load {
namespace {

using Lines = std::vector<std::string>;
using model::ValueTypeEnum;
using testing::FindingLines;

class FieldHistories : public field_testing::FieldFixture {};

TEST_F(FieldHistories, RingsFollowTheFieldsInFieldOrderThenHistoryHead) {
  // The block lists measures first on purpose: ConvertFields emits counters, then dimensions, then
  // measures, so hp is 3, plain 4, d 5 and w 6 whatever the authored order.
  model::StateMachine m = Build(R"(
measures:   [{name: w, init: 1.5, history: 2}]
dimensions: [{name: d, init: red, history: 1}]
counters:   [{name: hp, init: 4, history: 3}, {name: plain}]
)");
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  std::vector<std::string> names;
  for (const model::Field& f : m.Fields) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "TurnNumber", "Age", "hp", "plain", "d", "w", "hp@h0", "hp@h1",
                                             "hp@h2", "d@h0", "w@h0", "w@h1", "HistoryHead"}));
  for (int i = 7; i < 10; ++i) {
    const model::Field& ring = m.Fields[i];
    EXPECT_EQ(ring.ValueType, ValueTypeEnum::kInt);
    EXPECT_EQ(ring.InitInt, 4) << "a ring starts at its source's initial value";
    EXPECT_EQ(ring.History, 0) << "ring fields declare no history of their own";
    EXPECT_EQ(ring.Category, "");
    EXPECT_FALSE(ring.IsSystem);
  }
  EXPECT_EQ(m.Fields[10].ValueType, ValueTypeEnum::kDimension);
  // The ring is compared with its source because the interned id itself is not fixed by this test.
  EXPECT_EQ(m.Fields[10].InitDim, m.Fields[5].InitDim);
  EXPECT_EQ(m.Fields[11].ValueType, ValueTypeEnum::kFloat);
  EXPECT_EQ(m.Fields[12].InitFloat, 1.5);

  ASSERT_EQ(m.Histories.size(), 3u);
  // Each row is SrcIdx, BaseIdx, K and ValueType. The bases add up the depths before them: 7, 7 +
  // 3 = 10, 10 + 1 = 11. Field 4, plain, declares no history and has no row.
  const std::tuple<model::FieldIdx, model::FieldIdx, int64_t, ValueTypeEnum> want[] = {
      {3, 7, 3, ValueTypeEnum::kInt}, {5, 10, 1, ValueTypeEnum::kDimension}, {6, 11, 2, ValueTypeEnum::kFloat}};
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(m.Histories[i].SrcIdx, std::get<0>(want[i]));
    EXPECT_EQ(m.Histories[i].BaseIdx, std::get<1>(want[i]));
    EXPECT_EQ(m.Histories[i].K, std::get<2>(want[i]));
    EXPECT_EQ(m.Histories[i].ValueType, std::get<3>(want[i]));
  }

  const model::Field& head = m.Fields.back();
  EXPECT_TRUE(head.IsSystem);
  EXPECT_EQ(head.ValueType, ValueTypeEnum::kInt);
  EXPECT_EQ(head.InitInt, 0);
  EXPECT_EQ(m.HistoryHeadIdx, 13);
  // The int group holds the three system fields, hp, plain, three hp rings and HistoryHead, so
  // IntCount is 9 and the last column is 8.
  EXPECT_EQ(m.FieldMapping[13].SliceIndex, m.IntCount - 1) << "HistoryHead takes the last int column";
}

TEST_F(FieldHistories, DepthMustLieWithinOneToSixtyFour) {
  struct Case {
    int64_t depth;
    Lines want;
  };
  // Depth 0 is not a refused case: ExpandHistories reads it as no history and skips the field
  // before the range check.
  const Case cases[] = {
      {64, {}},
      {1, {}},
      {65, {R"(N1400 hp | machine "Cow": field "hp": history depth 65 out of range [1, 64])"}},
      {-1, {R"(N1400 hp | machine "Cow": field "hp": history depth -1 out of range [1, 64])"}},
      // Beyond 32 bits the depth is still read and judged by the range, not refused by the decoder.
      {3000000000, {R"(N1400 hp | machine "Cow": field "hp": history depth 3000000000 out of range [1, 64])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    model::StateMachine m =
        Build("counters: [{name: hp, history: " + std::to_string(c.depth) + "}, {name: mp, history: 2}]");
    EXPECT_EQ(errors, c.want);
    // A refused hp adds no ring fields, while mp always adds its 2.
    const size_t rings = (c.want.empty() ? static_cast<size_t>(c.depth) : 0) + 2;
    // Five fields are the system ones, hp and mp; the last 1 is HistoryHead, which mp's ring alone
    // is enough to bring. Depth 64 gives 5 + 66 + 1 = 72 fields, depth 65 gives 8.
    EXPECT_EQ(m.Fields.size(), 5 + rings + 1) << "the other field keeps its ring either way";
    EXPECT_EQ(m.Histories.size(), c.want.empty() ? 2u : 1u);
  }
}

TEST_F(FieldHistories, PassiveMachinesGetNoRings) {
  model::StateMachine m = Build("counters: [{name: hp, history: 3}]", /*passive=*/true);
  EXPECT_EQ(errors, (Lines{R"(N1401 hp | machine "Cow": field "hp" declares history: 3, but the machine is )"
                           R"(passive (never stepped), so its history would never advance)"}));
  EXPECT_EQ(m.Fields.size(), 4u);
  EXPECT_TRUE(m.Histories.empty());
  // With no ring there is no HistoryHead field, and BuildFieldMapping records a missing name as
  // -1.
  EXPECT_EQ(m.HistoryHeadIdx, -1);
}

TEST_F(FieldHistories, OnlyIntFloatAndDimensionValuesFitARing) {
  // No authored kind yields another value type, so the field is made by hand.
  model::StateMachine m{.Name = "Cow"};
  // Depth 2 is in range and the machine is not passive, so RingProblem gets as far as its value
  // type check, the last of the three.
  m.Fields.push_back(model::Field{.Name = "odd", .ValueType = ValueTypeEnum::kAbsent, .History = 2});
  EXPECT_EQ(FindingLines(ExpandHistories(m)),
            (Lines{R"(N1402 odd | machine "Cow": field "odd" declares history: 2, but its value type -1 cannot be )"
                   R"(recorded in a history ring (only int, float, and dimension fields support history))"}));
  EXPECT_EQ(m.Fields.size(), 1u);
}

}  // namespace
}  // namespace ot::load
