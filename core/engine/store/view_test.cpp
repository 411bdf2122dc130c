/*
 * Drives a row view's writes and reads the results back through the store's live frame or the
 * archetype's own counters. A table of cases covers update writes on both layouts, and separate
 * tests cover payload and seed writes, interning, the passive mark and the view's queries. Each
 * test builds its own world and store, and appends rows before it makes a view on them, since a
 * view needs an existing row.
 */
#include "core/engine/store/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "core/engine/store/test_world.h"

namespace ot::store {
namespace {

using model::PayloadValue;
using model::UpdateOp;
using model::ValueTypeEnum;
using testing::TestWorld;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One update write with the cells before and after it. The integer start and result serve int and
// dimension cells alike, so a dimension case puts its indexes there. A refused write is written as
// ok false with the wanted values equal to the starting ones.
struct WriteCase {
  const char* name;
  ValueTypeEnum vt;
  UpdateOp op;
  int64_t startInt;
  double startFloat;
  PayloadValue value;
  bool ok;
  int64_t wantInt;  // the int or dimension cell afterwards
  double wantFloat;
};

// Shown by its name in test listings, not as bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// These builders set the kind together with its matching member. SetValue compares the kind, while
// WriteField goes by the value type passed beside the payload and reads that type's member.
PayloadValue I(int64_t v) { return {.Kind = ValueTypeEnum::kInt, .I = v}; }
PayloadValue F(double v) { return {.Kind = ValueTypeEnum::kFloat, .F = v}; }
PayloadValue D(int32_t v) { return {.Kind = ValueTypeEnum::kDimension, .D = v}; }
// Equals none of set, add and subtract, so it reaches the refusal for int and float fields and the
// silent no-change for dimension fields.
const UpdateOp kBadOp = static_cast<UpdateOp>(7);

// The edges matter most here. Subtracting kMin from 0 would give 2^63, one more than kMax, so the
// write is refused and 0 stays. Adding 1e308 to 1e308 passes the largest double, about 1.8e308,
// and the infinite result is refused too. Dimension cases with another operator report true
// although the cell keeps 2, because ignoring the operator does not count as a failure.
const WriteCase kWrites[] = {
    {"int_set", ValueTypeEnum::kInt, UpdateOp::kSet, 5, 0, I(-3), true, -3, 0},
    {"int_add", ValueTypeEnum::kInt, UpdateOp::kAdd, 5, 0, I(4), true, 9, 0},
    {"int_add_zero_at_max", ValueTypeEnum::kInt, UpdateOp::kAdd, kMax, 0, I(0), true, kMax, 0},
    {"int_add_overflow", ValueTypeEnum::kInt, UpdateOp::kAdd, kMax, 0, I(1), false, kMax, 0},
    {"int_add_negative_overflow", ValueTypeEnum::kInt, UpdateOp::kAdd, kMin, 0, I(-1), false, kMin, 0},
    {"int_subtract", ValueTypeEnum::kInt, UpdateOp::kSubtract, 5, 0, I(7), true, -2, 0},
    {"int_subtract_overflow", ValueTypeEnum::kInt, UpdateOp::kSubtract, kMin, 0, I(1), false, kMin, 0},
    {"int_subtract_min_from_zero", ValueTypeEnum::kInt, UpdateOp::kSubtract, 0, 0, I(kMin), false, 0, 0},
    {"int_unknown_op", ValueTypeEnum::kInt, kBadOp, 5, 0, I(1), false, 5, 0},
    {"float_set", ValueTypeEnum::kFloat, UpdateOp::kSet, 0, 1.5, F(2.25), true, 0, 2.25},
    {"float_set_infinity", ValueTypeEnum::kFloat, UpdateOp::kSet, 0, 1.5, F(kInf), false, 0, 1.5},
    {"float_set_nan", ValueTypeEnum::kFloat, UpdateOp::kSet, 0, 1.5, F(kNaN), false, 0, 1.5},
    {"float_add", ValueTypeEnum::kFloat, UpdateOp::kAdd, 0, 1.5, F(1), true, 0, 2.5},
    {"float_add_overflows_to_infinity", ValueTypeEnum::kFloat, UpdateOp::kAdd, 0, 1e308, F(1e308), false, 0, 1e308},
    {"float_subtract_equal_gives_zero", ValueTypeEnum::kFloat, UpdateOp::kSubtract, 0, 3.5, F(3.5), true, 0, 0},
    {"float_subtract_negative_infinity", ValueTypeEnum::kFloat, UpdateOp::kSubtract, 0, 1, F(-kInf), false, 0, 1},
    {"float_unknown_op", ValueTypeEnum::kFloat, kBadOp, 0, 1.5, F(1), false, 0, 1.5},
    {"dimension_set", ValueTypeEnum::kDimension, UpdateOp::kSet, 2, 0, D(5), true, 5, 0},
    {"dimension_add_ignored", ValueTypeEnum::kDimension, UpdateOp::kAdd, 2, 0, D(5), true, 2, 0},
    {"dimension_unknown_op_ignored", ValueTypeEnum::kDimension, kBadOp, 2, 0, D(5), true, 2, 0},
    {"absent_value_type", ValueTypeEnum::kAbsent, UpdateOp::kSet, 5, 1.5, I(1), true, 5, 1.5},
};

class WriteFieldTable : public ::testing::TestWithParam<WriteCase> {};

// Each case on a flat and a segmented store, on the field of the case's value type.
TEST_P(WriteFieldTable, WritesOrRefusesLeavingTheCell) {
  const WriteCase& c = GetParam();
  for (const char* layout : testing::kLayouts) {
    SCOPED_TRACE(layout);
    TestWorld w;
    auto st = w.MakeStore(layout);
    TestWorld::Add(*st, 0, &w.idle, 1);
    ArchetypeView v = st->Access({0, 0});
    // The absent case falls through to the int field, whose cell must then still hold its starting
    // 5.
    const model::FieldIdx field = c.vt == ValueTypeEnum::kFloat       ? w.pCash
                                  : c.vt == ValueTypeEnum::kDimension ? w.pColour
                                                                      : w.pScore;
    // All three cells are set whatever the case's type, replacing the world's initial values. An
    // int or float case can then also show that the other numeric column was not touched.
    v.SetInt(w.pScore, c.startInt);
    v.SetDimension(w.pColour, static_cast<int32_t>(c.startInt));
    v.SetFloat(w.pCash, c.startFloat);
    EXPECT_EQ(v.WriteField(field, c.op, c.vt, c.value), c.ok);
    const Frame live = st->Frame(model::Frame::kLive);
    // For a dimension case only the dimension cell is compared, with the wanted index taken from
    // wantInt.
    if (c.vt == ValueTypeEnum::kDimension) {
      EXPECT_EQ(live.Dimension(v, field), c.wantInt);
    } else {
      EXPECT_EQ(live.Int(v, w.pScore), c.wantInt);
      EXPECT_EQ(live.Float(v, w.pCash), c.wantFloat);
    }
  }
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WriteFieldTable, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase>& p) { return p.param.name; });

TEST(ArchetypeView, SetValueWritesOnlyAMatchingKind) {
  TestWorld w;
  auto st = w.MakeStore(LayoutFlat);
  TestWorld::Add(*st, 0, &w.idle, 1);
  ArchetypeView v = st->Access({0, 0});
  const Frame live = st->Frame(model::Frame::kLive);
  v.SetValue(w.pScore, F(2.5));  // float payload on an int field
  v.SetValue(w.pCash, I(4));     // int payload on a float field
  v.SetValue(w.pCash, {});       // absent
  // 7 and 10 are the initial values the world gives these fields, so all three mismatched writes
  // above changed nothing.
  EXPECT_EQ(live.Int(v, w.pScore), 7);
  EXPECT_EQ(live.Float(v, w.pCash), 10);
  v.SetValue(w.pScore, I(4));
  v.SetValue(w.pCash, F(2.5));
  v.SetValue(w.pColour, D(3));
  EXPECT_EQ(live.Int(v, w.pScore), 4);
  EXPECT_EQ(live.Float(v, w.pCash), 2.5);
  EXPECT_EQ(live.Dimension(v, w.pColour), 3);
}

TEST(ArchetypeView, InterningFollowsFirstSeenOrderAcrossAPartitionsMachines) {
  TestWorld w;
  // A third machine with a dimension field, so that two machines of one partition intern.
  model::StateMachine shop{.Name = "Shop"};
  const model::FieldIdx kind = testing::AddField(shop, {.Name = "kind", .ValueType = ValueTypeEnum::kDimension});
  auto st = NewArchetypeEntityStore("segmented", {&w.person, &shop}, {{"Person", 0}, {"Shop", 1}});
  // Both archetypes must share this registry before anything is interned. Without it, the first
  // intern through each view would make a registry for its own archetype, and the indexes of the
  // two machines would no longer agree.
  st->WireSharedDimensionRegistry(model::NewDimensionRegistry());
  TestWorld::Add(*st, 0, &w.idle, 1);
  TestWorld::Add(*st, 1, &w.idle, 1);
  ArchetypeView p = st->Access({0, 0});
  ArchetypeView s = st->Access({1, 0});

  // The empty text holds 0, so zeta, alpha and mid take 1, 2 and 3. The other machine's view then
  // finds alpha at 2 instead of adding it.
  EXPECT_EQ(p.InternDimension(""), 0);
  for (const char* text : {"zeta", "alpha", "mid"}) p.InternDimension(text);
  EXPECT_EQ(s.InternDimension("alpha"), 2);
  // The first of these writes adds omega as 4, and the second finds it there, so both cells hold
  // the same index.
  p.SetSeedValue({.Field = w.pColour, .Dimension = "omega"});
  s.SetSeedValue({.Field = kind, .Dimension = "omega"});
  const Frame live = st->Frame(model::Frame::kLive);
  EXPECT_EQ(live.Dimension(p, w.pColour), 4);
  EXPECT_EQ(live.Dimension(s, kind), 4);
  // Read through the second machine's archetype, although the first machine's view added every
  // text after the empty one.
  const auto values = st->Archetype(1)->DimensionValues();
  EXPECT_EQ(std::vector<std::string>(values.begin(), values.end()),
            (std::vector<std::string>{"", "zeta", "alpha", "mid", "omega"}));

  // Seed values of int and float fields are written as they are.
  p.SetSeedValue({.Field = w.pScore, .Int = 31});
  p.SetSeedValue({.Field = w.pCash, .Float = 0.25});
  EXPECT_EQ(live.Int(p, w.pScore), 31);
  EXPECT_EQ(live.Float(p, w.pCash), 0.25);
}

TEST(ArchetypeView, InterningMakesOrCompletesTheRegistry) {
  TestWorld w;
  auto st = w.MakeStore(LayoutFlat);
  TestWorld::Add(*st, 0, &w.idle, 1);
  ArchetypeView v = st->Access({0, 0});
  EXPECT_EQ(st->DimensionRegistryOf(0), nullptr);
  EXPECT_EQ(v.InternDimension("red"), 1);  // made on first use, "" at 0
  ASSERT_NE(st->DimensionRegistryOf(0), nullptr);
  EXPECT_EQ(v.InternDimension(""), 0);

  // A registry restored from an empty list gets the empty text first.
  st->SetDimensionRegistry(0, model::RestoreDimensionRegistry({}));
  // With the empty text put in first, blue gets 1. Interned straight into the empty registry it
  // would get 0, the index that stands for no text.
  EXPECT_EQ(v.InternDimension("blue"), 1);
  EXPECT_EQ(v.InternDimension(""), 0);
}

TEST(ArchetypeView, PassiveMarkCountsOnce) {
  for (const char* layout : testing::kLayouts) {
    SCOPED_TRACE(layout);
    TestWorld w;
    auto st = w.MakeStore(layout);
    TestWorld::Add(*st, 0, &w.idle, 2);
    ArchetypeView v = st->Access({0, 1});
    EXPECT_FALSE(v.GetPassive());
    v.SetPassive();
    // The repeated call finds the flag set and returns early, so the counts checked below are 1,
    // not 2.
    v.SetPassive();
    EXPECT_TRUE(v.GetPassive());
    EXPECT_EQ(st->Archetype(0)->PassiveCount, 1);
    // Only a segmented archetype keeps a count per segment, and row 1 falls in segment 0.
    if (st->Archetype(0)->Segmented()) {
      EXPECT_EQ(st->Archetype(0)->SegMeta[0].passiveCount, 1);
    }
  }
}

TEST(ArchetypeView, HandleMachineTurnAndRetired) {
  TestWorld w;
  auto st = w.MakeStore(LayoutSegmented);
  TestWorld::Add(*st, 0, &w.idle, 2);
  // The empty view has no archetype to ask: Handle falls back to the default handle, and Retired
  // tests the pointer before it looks at the row.
  EXPECT_EQ(ArchetypeView{}.Handle(), (model::EntityHandle{-1, 0}));
  EXPECT_FALSE(ArchetypeView{}.Retired());
  ArchetypeView v = st->Access({0, 1});
  EXPECT_EQ(v.Handle(), (model::EntityHandle{0, 1}));
  EXPECT_EQ(v.GetMachine().Name, "Person");
  // The view reads the turn from its archetype at each call, so one made before this change still
  // reports 17.
  st->Archetype(0)->CurrentTurn = 17;
  EXPECT_EQ(v.CurrentTurn(), 17);
  EXPECT_FALSE(v.Retired());
  // Retiring segment 0 covers row 1, and the view made earlier reports it without being fetched
  // again.
  st->Archetype(0)->RetireSegment(0);
  EXPECT_TRUE(v.Retired());
  EXPECT_FALSE((ArchetypeView{st->Archetype(0), 3 * segSize}).Retired());  // beyond the segments
}

}  // namespace
}  // namespace ot::store
