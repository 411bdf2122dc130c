/*
 * Checks how an archetype's 65,536-row segments are filled, retired, dropped and restored, and how
 * snapshot frames keep the values from the start of a turn. The segment tests work on counts and
 * metadata directly, sometimes setting them by hand to reach a state cheaply. The snapshot tests
 * run in each layout and follow the turn's order: SnapshotPartition, writes to the live frame,
 * then CommitPartition, after which both frames read the same values.
 */
#include <gtest/gtest.h>

#include "core/engine/store/test_world.h"

namespace ot::store {
namespace {

using testing::TestWorld;

// Member order matters: the store is made from the world, and person refers into the store, so
// each must be initialized after the one before it.
class Segments : public ::testing::Test {
 protected:
  TestWorld w;
  std::unique_ptr<ArchetypeEntityStore> st = w.MakeStore(LayoutSegmented);
  Archetype& person = *st->Archetype(0);
};

TEST_F(Segments, FlushableOnlyWhenEveryRowIsActiveAndPassive) {
  TestWorld::Add(*st, 0, &w.gone, segSize - 1);
  const int64_t last = TestWorld::Add(*st, 0, &w.idle, 1);
  EXPECT_FALSE(person.SegmentFlushable(0));  // 65,535 passive rows and one that is not
  st->Access({0, last}).SetPassive();
  EXPECT_TRUE(person.SegmentFlushable(0));

  // Segment 0 is full, so these three rows open segment 1.
  TestWorld::Add(*st, 0, &w.gone, 3);
  EXPECT_FALSE(person.SegmentFlushable(1));  // the partly filled last segment
  // Rows from ActiveCount onward are pending. One less than segSize makes row 65,535, the last of
  // segment 0, pending although its passive flag is set.
  person.ActiveCount = segSize - 1;
  EXPECT_FALSE(person.SegmentFlushable(0));  // a pending row
  person.ActiveCount = person.TotalCount;

  person.RetireSegment(0);
  EXPECT_TRUE(person.SegmentRetired(0));
  EXPECT_FALSE(person.SegmentFlushable(0));  // never written twice
  EXPECT_FALSE(person.SegmentFlushable(2));
  EXPECT_FALSE(person.SegmentFlushable(-1));
  // The pair is the passive count and the retired flag. An index without a segment, such as 9,
  // gives zero and false instead of failing.
  EXPECT_EQ(person.SegmentMetaForCheckpoint(0), (std::pair<int64_t, bool>{segSize, true}));
  EXPECT_EQ(person.SegmentMetaForCheckpoint(1), (std::pair<int64_t, bool>{3, false}));
  EXPECT_EQ(person.SegmentMetaForCheckpoint(9), (std::pair<int64_t, bool>{0, false}));
}

TEST_F(Segments, DropReleasesStorageOnceAndKeepsThePlace) {
  // One row more than a segment holds, so a second segment exists to show that dropping the first
  // leaves it alone.
  TestWorld::Add(*st, 0, &w.idle, segSize + 1);
  person.DropSegment(0);  // still open: released all the same
  EXPECT_TRUE(person.SegmentRetired(0));
  EXPECT_TRUE(person.SegmentDropped(0));
  EXPECT_EQ(person.SegmentCount(), 2);
  // Columns are indexed first and segments second. The dropped entry becomes null but keeps its
  // slot, so row numbers in later segments still map to the right place.
  EXPECT_EQ(person.IntSeg[0][0], nullptr);
  EXPECT_EQ(person.PassiveSeg[0], nullptr);
  EXPECT_EQ(person.CollSeg[0][0], nullptr);
  EXPECT_NE(person.IntSeg[0][1], nullptr);
  // A marker value: a drop that ran again could overwrite the count, so the 5 surviving shows that
  // the second call changed nothing.
  person.SegMeta[0].passiveCount = 5;
  person.DropSegment(0);  // no effect the second time
  EXPECT_EQ(person.SegMeta[0].passiveCount, 5);
  person.DropSegment(7);
  person.DropSegment(-1);
  EXPECT_EQ(person.SegmentCount(), 2);
  // Appends continue after a dropped segment.
  EXPECT_EQ(person.appendRow(&w.idle), segSize + 1);
}

TEST_F(Segments, RowRangesAndRestore) {
  TestWorld::Add(*st, 0, &w.idle, 100000);
  // 2 * 65,536 = 131,072 up to, but not including, 196,608. The range is pure arithmetic: 100,000
  // rows reach only segments 0 and 1, yet segment 2 still has a range.
  EXPECT_EQ(person.SegmentRowRange(2), (std::pair<int64_t, int64_t>{131072, 196608}));
  EXPECT_EQ(person.SegmentRowRange(-1), (std::pair<int64_t, int64_t>{0, 0}));

  Archetype& house = *st->Archetype(1);
  house.PrepareSegmentsForRestore(0);
  EXPECT_EQ(house.SegmentCount(), 0);
  // 65,537 rows are one full segment and one row, hence two segments.
  house.PrepareSegmentsForRestore(65537);
  EXPECT_EQ(house.SegmentCount(), 2);
  EXPECT_EQ(house.TotalCount, 65537);
  house.SetSegmentMetaForRestore(0, segSize, true);
  house.SetSegmentMetaForRestore(1, 1, false);
  house.SetSegmentMetaForRestore(2, 9, true);  // beyond the segments: ignored
  // The total is summed from the segment metadata: 65,536 + 1. The ignored entry of 9 would show
  // up here if it had been stored.
  house.RecomputePassiveCount();
  EXPECT_EQ(house.PassiveCount, segSize + 1);
  EXPECT_TRUE(house.SegmentRetired(0));

  // Removes the last segment from the columns as well as from the count.
  house.shrinkSegment();
  EXPECT_EQ(house.SegmentCount(), 1);
  EXPECT_EQ(house.FloatSeg[0].size(), 1u);
}

// Segment calls on a flat archetype give empty answers or do nothing, except preparing a restore,
// which aborts.
TEST(SegmentsFlat, FlatArchetypeHasNoSegments) {
  TestWorld w;
  auto st = w.MakeStore(LayoutFlat);
  Archetype& person = *st->Archetype(0);
  TestWorld::Add(*st, 0, &w.gone, 3);
  EXPECT_EQ(person.SegmentCount(), 0);
  EXPECT_FALSE(person.Segmented());
  EXPECT_EQ(person.SegmentRowRange(0), (std::pair<int64_t, int64_t>{0, 0}));
  person.RetireSegment(0);
  person.DropSegment(0);
  EXPECT_FALSE(person.SegmentRetired(0));
  EXPECT_FALSE(st->Access({0, 1}).Retired());
  // The count is cleared by hand, so the 3 must come from recounting the rows' passive flags.
  person.PassiveCount = 0;
  person.RecomputePassiveCount();
  EXPECT_EQ(person.PassiveCount, 3);
  EXPECT_DEATH(person.PrepareSegmentsForRestore(10), "PrepareSegmentsForRestore: archetype is not segmented");
}

// A synchronous turn: reads in the snapshot frame see the turn's start, writes only the live
// frame, and the commit makes both frames live again.
class SnapshotFrames : public ::testing::TestWithParam<const char*> {
 protected:
  TestWorld w;
  std::unique_ptr<ArchetypeEntityStore> st = w.MakeStore(GetParam());
  const std::array<model::MachineIdx, 2> partition{0, 1};
};

TEST_P(SnapshotFrames, SnapshotFrameSeesTheTurnStartUntilCommit) {
  TestWorld::Add(*st, 0, &w.idle, 2);
  TestWorld::Add(*st, 1, &w.idle, 1);
  // Set before the snapshot, so the snapshot frame must keep this reference after the live one is
  // cleared.
  st->Archetype(0)->refAt(0, 0) = {1, 0};
  st->SnapshotPartition(partition);
  const Frame snap = st->Frame(model::Frame::kSnapshot);
  const Frame live = st->Frame(model::Frame::kLive);

  ArchetypeView v = st->Access({0, 0});
  v.SetFloat(w.pCash, 55);
  v.SetNextWake(12);
  v.SetEntryTurn(4);
  st->SetState({0, 0}, &w.gone);
  // A machine index of -1 means no reference, which the live frame reports as an empty optional.
  st->Archetype(0)->refAt(0, 0) = {-1, 0};
  const int64_t spawned = TestWorld::Add(*st, 0, &w.idle, 1);  // created and activated mid-turn

  EXPECT_EQ(snap.Float(v, w.pCash), 10);
  EXPECT_EQ(snap.NextWake(v), 0);
  EXPECT_EQ(snap.State({0, 0}), &w.idle);
  EXPECT_EQ(snap.Reference({0, 0}, 0), (model::EntityHandle{1, 0}));
  EXPECT_EQ(live.Float(v, w.pCash), 55);
  EXPECT_EQ(live.State({0, 0}), &w.gone);
  EXPECT_FALSE(live.Reference({0, 0}, 0).has_value());
  // Passive flags have no snapshot copy: both frames see the live flag.
  EXPECT_TRUE(st->GetPassive({0, 0}));
  // The new entity is not part of the snapshot.
  EXPECT_FALSE(snap.Access({0, spawned}).has_value());
  EXPECT_TRUE(live.Access({0, spawned}).has_value());
  int64_t visited = 0;
  // Iteration leaves out the spawned row too: two rows existed at the snapshot, and the third is
  // visited after the commit.
  snap.ForEach("Person", [&](model::EntityHandle, ArchetypeView) { ++visited; });
  EXPECT_EQ(visited, 2);

  st->CommitPartition(partition);
  EXPECT_EQ(snap.Float(v, w.pCash), 55);
  EXPECT_EQ(snap.State({0, 0}), &w.gone);
  EXPECT_TRUE(snap.Access({0, spawned}).has_value());
  visited = 0;
  snap.ForEach("Person", [&](model::EntityHandle, ArchetypeView) { ++visited; });
  EXPECT_EQ(visited, 3);
}

// Guards against a snapshot that is copied once and then reused. In turn 2 the live cell goes from
// 11 to 12 while the snapshot must read 11, and after the commit both read 12.
TEST_P(SnapshotFrames, EachSnapshotStartsFromTheCommittedValues) {
  TestWorld::Add(*st, 0, &w.idle, 1);
  const Frame snap = st->Frame(model::Frame::kSnapshot);
  for (int turn = 1; turn <= 3; ++turn) {
    st->SnapshotPartition(partition);
    ArchetypeView v = st->Access({0, 0});
    ASSERT_TRUE(v.WriteField(w.pCash, model::UpdateOp::kAdd, model::ValueTypeEnum::kFloat,
                             {.Kind = model::ValueTypeEnum::kFloat, .F = 1}));
    EXPECT_EQ(snap.Float(v, w.pCash), 10 + turn - 1);
    st->CommitPartition(partition);
    EXPECT_EQ(snap.Float(v, w.pCash), 10 + turn);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SnapshotFrames, ::testing::ValuesIn(testing::kLayouts), testing::LayoutName);

}  // namespace
}  // namespace ot::store
