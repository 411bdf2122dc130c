/*
 * Checks how an archetype stores, swaps, reads and snapshots its rows. The ArchetypeLayout tests
 * run once for each entry of testing::kLayouts, so the same expectations must hold whatever the
 * storage, with a few branches on Segmented(). The SegmentedArchetype tests work around row
 * 65,536, where the second segment begins, and cover passive counts, retirement and dropping. The
 * last tests follow references from one machine to another and turn dimension indexes into text.
 * Tests append rows first and then write cells either through a store view or directly on the
 * archetype.
 */
#include "core/engine/store/archetype.h"

#include <gtest/gtest.h>

#include "core/engine/store/test_world.h"

namespace ot::store {
namespace {

using model::EntityHandle;
using testing::TestWorld;

// GoogleTest builds a new fixture for each test and parameter, so rows appended in one test are
// not seen by the next.
class ArchetypeLayout : public ::testing::TestWithParam<const char*> {
 protected:
  TestWorld w;
  // Members are initialised in the order declared: the store needs the world above it, and the
  // archetype reference below needs the store. Reordering them would read members before they
  // exist.
  std::unique_ptr<ArchetypeEntityStore> st = w.MakeStore(GetParam());
  Archetype& person = *st->Archetype(0);
};

// appendRow returns the index of the new row and raises TotalCount only. The row stays pending,
// which shows as an ActiveCount of 0.
TEST_P(ArchetypeLayout, AppendWritesInitialCellsAndLeavesTheRowPending) {
  const int64_t r0 = person.appendRow(&w.idle);
  const int64_t r1 = person.appendRow(nullptr);
  const int64_t r2 = person.appendRow(&w.gone);
  EXPECT_EQ(r0, 0);
  EXPECT_EQ(r2, 2);
  EXPECT_EQ(person.TotalCount, 3);
  EXPECT_EQ(person.ActiveCount, 0);
  // Initial cells of every kind of slot; references empty; next wake and entry turn 0.
  EXPECT_EQ(person.intAt(w.person.FieldMapping[w.pScore].SliceIndex, r1), 7);
  EXPECT_EQ(person.floatAt(0, r1), 10);
  EXPECT_EQ(person.dimensionAt(0, r1), 2);
  EXPECT_EQ(person.refAt(0, r1), EntityHandle{});
  EXPECT_TRUE(person.collAt(0, r1).empty());
  EXPECT_EQ(person.nextWakeAt(r1), 0);
  EXPECT_EQ(person.entryTurnAt(r1), 0);
  // State, state index and passive flag by the state; none gives -1 and a clear flag.
  EXPECT_EQ(person.stateAt(r0), &w.idle);
  EXPECT_EQ(person.stateAt(r1), nullptr);
  EXPECT_EQ(person.stateIdxAt(r1), -1);
  EXPECT_EQ(person.stateIdxAt(r2), 1);
  EXPECT_FALSE(person.PassiveAt(r1));
  // A passive-on-entry state counts although the row is still pending.
  EXPECT_TRUE(person.PassiveAt(r2));
  // Of the three rows only r2 has a state that is passive on entry, hence 1.
  EXPECT_EQ(person.PassiveCount, 1);
  if (person.Segmented()) {
    EXPECT_EQ(person.SegMeta[0].passiveCount, 1);
  }
}

// Row count, state index and passive count must not depend on the machine having a field column.
TEST_P(ArchetypeLayout, MachineWithoutFieldsStillAppendsRows) {
  Archetype& rock = *st->Archetype(2);
  rock.appendRow(&w.idle);
  rock.appendRow(&w.gone);
  EXPECT_EQ(rock.TotalCount, 2);
  EXPECT_EQ(rock.stateIdxAt(1), 1);
  EXPECT_EQ(rock.PassiveCount, 1);
}

TEST_P(ArchetypeLayout, RowsAppendedIntoReservedRoomLeaveEveryCellInPlace) {
  TestWorld::Add(*st, 0, &w.idle, 3);
  const int64_t score = w.person.FieldMapping[w.pScore].SliceIndex;
  person.intAt(score, 2) = 41;
  // Room for 503 rows is made before the addresses are taken, because reserving may itself move
  // the cells. The 500 appends below then fit exactly, and none may reallocate.
  person.reserveRows(3 + 500);
  const int64_t* intCell = &person.intAt(score, 2);
  const double* floatCell = &person.floatAt(0, 2);
  const SystemCells* system = &person.systemAt(2);
  const Flag* passive = &person.passiveAt(2);
  const std::vector<EntityHandle>* coll = &person.collAt(0, 2);
  // The new rows get another state than the first three, so the final count of 500 passive rows
  // comes from these alone.
  for (int i = 0; i < 500; ++i) person.appendRow(&w.gone);
  EXPECT_EQ(&person.intAt(score, 2), intCell);
  EXPECT_EQ(&person.floatAt(0, 2), floatCell);
  EXPECT_EQ(&person.systemAt(2), system);
  EXPECT_EQ(&person.passiveAt(2), passive);
  EXPECT_EQ(&person.collAt(0, 2), coll);
  // Room below the rows held changes nothing.
  person.reserveRows(1);
  EXPECT_EQ(person.TotalCount, 503);
  EXPECT_EQ(person.intAt(score, 2), 41);
  EXPECT_EQ(person.stateAt(2), &w.idle);
  EXPECT_EQ(person.stateAt(502), &w.gone);
  EXPECT_EQ(person.PassiveCount, 500);
}

// Row 0 gets a distinct value in many kinds of cell while row 1 mostly keeps its initial ones, so
// a kind of cell that swapRows forgot would show up on the wrong row.
TEST_P(ArchetypeLayout, SwapExchangesEveryLiveCellButNotTheSnapshot) {
  TestWorld::Add(*st, 0, &w.idle, 2);
  ArchetypeView a = st->Access({0, 0});
  a.SetFloat(w.pCash, 1.5);
  a.SetNextWake(9);
  // The slot comes first and the row second: this is reference slot 1 of row 0.
  person.refAt(1, 0) = EntityHandle{0, 1};
  person.collAt(0, 0).push_back({0, 1});
  st->SetState({0, 0}, &w.gone);
  const int64_t passiveBefore = person.PassiveCount;
  const std::array<model::MachineIdx, 1> partition{0};
  // The snapshot is taken after the writes and before the swap, so its row 0 holds 1.5 and must go
  // on holding it.
  st->SnapshotPartition(partition);

  person.swapRows(0, 1);
  EXPECT_EQ(person.floatAt(0, 1), 1.5);
  EXPECT_EQ(person.floatAt(0, 0), 10);
  EXPECT_EQ(person.nextWakeAt(1), 9);
  EXPECT_EQ(person.refAt(1, 1), (EntityHandle{0, 1}));
  EXPECT_EQ(person.collAt(0, 1).size(), 1u);
  EXPECT_TRUE(person.collAt(0, 0).empty());
  EXPECT_EQ(person.stateAt(1), &w.gone);
  EXPECT_EQ(person.stateIdxAt(0), 0);
  EXPECT_TRUE(person.PassiveAt(1));
  EXPECT_FALSE(person.PassiveAt(0));
  // The passive flag moves from row 0 to row 1, but the total over the archetype is unchanged.
  EXPECT_EQ(person.PassiveCount, passiveBefore);
  EXPECT_EQ(person.snap.floatAt(0, 0), 1.5);

  // Swapping a row with itself must leave its cells as they were.
  person.swapRows(1, 1);
  EXPECT_EQ(person.floatAt(0, 1), 1.5);
}

TEST_P(ArchetypeLayout, RangeAndGatherReaders) {
  TestWorld::Add(*st, 0, &w.idle, 4);
  for (int64_t r = 0; r < 4; ++r) {
    ArchetypeView v = st->Access({0, r});
    // Each row gets its own values, so a reader that is off by one row gives a visibly wrong list.
    v.SetInt(w.pScore, 100 + r);
    v.SetFloat(w.pCash, 0.5 * static_cast<double>(r));
    v.SetEntryTurn(r);
  }
  person.refAt(0, 2) = EntityHandle{1, 0};
  person.collAt(0, 3).push_back({0, 1});
  const model::SlotIdx score = w.person.FieldMapping[w.pScore].SliceIndex;

  // The upper bound is excluded: rows 1 and 2 are read, not row 3.
  const Cells<int64_t> ints = person.RangeInts(score, 1, 3);
  EXPECT_EQ(std::vector<int64_t>(ints.begin(), ints.end()), (std::vector<int64_t>{101, 102}));
  // A flat range is a view of the live column; a segmented one is a copy.
  EXPECT_EQ(ints.IsView(), !person.Segmented());
  const Cells<double> floats = person.RangeFloats(0, 0, 4);
  EXPECT_EQ(std::vector<double>(floats.begin(), floats.end()), (std::vector<double>{0, 0.5, 1, 1.5}));
  EXPECT_EQ(person.RangeRefs(0, 2, 3)[0], (EntityHandle{1, 0}));
  EXPECT_EQ(person.RangeStateIdx(0, 4)[3], 0);
  EXPECT_EQ(person.RangeEntryTurn(0, 4)[2], 2);
  EXPECT_EQ(person.RangeNextWake(0, 4)[2], 0);
  EXPECT_EQ(person.RangePassive(0, 4)[2], 0);
  // No dimension was written, so each row still has the initial index 2.
  EXPECT_EQ(person.RangeDimensions(0, 0, 4)[1], 2);
  const auto colls = person.RangeColls(0, 2, 4);
  ASSERT_EQ(colls.size(), 2u);
  EXPECT_TRUE(colls[0].empty());
  EXPECT_EQ(colls[1].data(), person.collAt(0, 3).data());  // the live list, not a copy
  // Equal bounds are a valid, empty range.
  EXPECT_EQ(person.RangeInts(score, 2, 2).size(), 0u);

  // Row 3 comes first and twice, which checks that the gather readers keep the order asked for and
  // do not merge repeats.
  const std::vector<int64_t> rows{3, 0, 3};
  EXPECT_EQ(person.GatherInts(score, rows), (std::vector<int64_t>{103, 100, 103}));
  EXPECT_EQ(person.GatherFloats(0, rows), (std::vector<double>{1.5, 0, 1.5}));
  EXPECT_EQ(person.GatherDimensions(0, rows), (std::vector<DimensionIdx>{2, 2, 2}));
  EXPECT_EQ(person.GatherRefs(0, std::vector<int64_t>{2})[0], (EntityHandle{1, 0}));
  EXPECT_EQ(person.GatherStateIdx(rows), (std::vector<int32_t>{0, 0, 0}));
}

// Five rows exist, three active and two pending, and the snapshot must report 3 for both of its
// counts.
TEST_P(ArchetypeLayout, SnapshotHoldsOnlyActiveRowsAndReusesItsBuffers) {
  TestWorld::Add(*st, 0, &w.idle, 3);
  TestWorld::Add(*st, 0, &w.idle, 2, /*pending=*/true);
  person.snap.copyFrom(person, person.SegMeta);
  EXPECT_EQ(person.snap.TotalCount, 3);
  EXPECT_EQ(person.snap.ActiveCount, 3);
  EXPECT_EQ(person.snap.segmented, person.Segmented());
  EXPECT_EQ(person.snap.intSlots(), person.intSlots());
  EXPECT_EQ(person.snap.stateAt(2), &w.idle);

  // The address of the first float buffer is noted in whichever layout is in use, to be compared
  // after a second copy.
  const void* before = person.Segmented() ? static_cast<const void*>(person.snap.FloatSeg[0][0].get())
                                          : static_cast<const void*>(person.snap.FloatColumns[0].data());
  st->Access({0, 1}).SetFloat(w.pCash, 42);
  person.snap.copyFrom(person, person.SegMeta);
  const void* after = person.Segmented() ? static_cast<const void*>(person.snap.FloatSeg[0][0].get())
                                         : static_cast<const void*>(person.snap.FloatColumns[0].data());
  // The same address shows that the second copy wrote into the existing buffer; the 42 below shows
  // that the contents were still refreshed.
  EXPECT_EQ(before, after);
  EXPECT_EQ(person.snap.floatAt(0, 1), 42);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ArchetypeLayout, ::testing::ValuesIn(testing::kLayouts), testing::LayoutName);

// Fixed to the segmented layout, because these tests address SegMeta and the segment lists
// directly.
class SegmentedArchetype : public ::testing::Test {
 protected:
  TestWorld w;
  std::unique_ptr<ArchetypeEntityStore> st = w.MakeStore(LayoutSegmented);
  Archetype& person = *st->Archetype(0);
};

TEST_F(SegmentedArchetype, Row65536OpensTheSecondSegment) {
  // Exactly 65,536 rows fill segment 0, up to row 65,535, without opening another.
  TestWorld::Add(*st, 0, &w.idle, segSize);
  EXPECT_EQ(person.SegmentCount(), 1);
  // The last row of segment 0 gets -1, so that it differs from the initial 10 of the first row in
  // segment 1.
  st->Access({0, segSize - 1}).SetFloat(w.pCash, -1);
  EXPECT_EQ(person.appendRow(&w.gone), segSize);
  EXPECT_EQ(person.SegmentCount(), 2);
  EXPECT_EQ(person.FloatSeg[0].size(), 2u);
  EXPECT_EQ(person.SegMeta[0].passiveCount, 0);
  EXPECT_EQ(person.SegMeta[1].passiveCount, 1);
  EXPECT_EQ(person.floatAt(0, segSize - 1), -1);
  EXPECT_EQ(person.floatAt(0, segSize), 10);
  EXPECT_EQ(person.stateAt(segSize), &w.gone);
  // Readers cross the boundary.
  const Cells<double> xs = person.RangeFloats(0, segSize - 1, segSize + 1);
  EXPECT_EQ(std::vector<double>(xs.begin(), xs.end()), (std::vector<double>{-1, 10}));
}

TEST_F(SegmentedArchetype, SwapAcrossSegmentsMovesOnePassiveUnit) {
  TestWorld::Add(*st, 0, &w.gone, 2);        // passive rows 0, 1 in segment 0
  TestWorld::Add(*st, 0, &w.idle, segSize);  // rows 2 .. 65,537; 65,536 and 65,537 in segment 1
  ASSERT_EQ(person.SegMeta[0].passiveCount, 2);
  ASSERT_EQ(person.SegMeta[1].passiveCount, 0);

  // Row 0 is passive and row 65,537 is not. The swap takes the counts from 2 and 0 to 1 and 1,
  // while the total stays 2.
  person.swapRows(0, segSize + 1);
  EXPECT_EQ(person.SegMeta[0].passiveCount, 1);
  EXPECT_EQ(person.SegMeta[1].passiveCount, 1);
  EXPECT_EQ(person.PassiveCount, 2);
  EXPECT_TRUE(person.PassiveAt(segSize + 1));

  person.swapRows(1, 5);  // one segment: no count moves
  EXPECT_EQ(person.SegMeta[0].passiveCount, 1);
  // After the first swap row 65,537 is the passive one, so here the flag moves to the lower row,
  // still within segment 1.
  person.swapRows(segSize, segSize + 1);  // one segment, the other way round
  EXPECT_EQ(person.SegMeta[1].passiveCount, 1);
  // The counts above were kept up to date swap by swap; counting again must agree with them.
  person.RecomputePassiveCount();
  EXPECT_EQ(person.PassiveCount, 2);
}

TEST_F(SegmentedArchetype, RetiredSegmentsReadZeroAndAreSharedBySnapshots) {
  // Rows 0 to 65,535 fill segment 0, and the last two rows go to segment 1, which stays live.
  TestWorld::Add(*st, 0, &w.gone, segSize + 2);
  const model::SlotIdx score = w.person.FieldMapping[w.pScore].SliceIndex;
  // The storage is still there after retiring, so the zeros read below come from the flag and not
  // from missing cells.
  person.RetireSegment(0);

  EXPECT_EQ(person.RangeInts(score, segSize - 1, segSize + 1)[0], 0);
  EXPECT_EQ(person.RangeInts(score, segSize - 1, segSize + 1)[1], 7);
  EXPECT_EQ(person.GatherInts(score, std::vector<int64_t>{0, segSize}), (std::vector<int64_t>{0, 7}));

  const std::array<model::MachineIdx, 1> partition{0};
  st->SnapshotPartition(partition);
  EXPECT_EQ(person.snap.FloatSeg[0][0], person.FloatSeg[0][0]);  // shared storage
  EXPECT_NE(person.snap.FloatSeg[0][1], person.FloatSeg[0][1]);  // its own copy
  // Writing the live row after the snapshot shows that segment 1 was really copied: the snapshot
  // keeps 10.
  st->Access({0, segSize}).SetFloat(w.pCash, 99);
  EXPECT_EQ(person.snap.floatAt(0, segSize), 10);

  // Dropping the segment releases the live storage; the snapshot keeps its own reference.
  person.DropSegment(0);
  EXPECT_EQ(person.FloatSeg[0][0], nullptr);
  EXPECT_EQ(person.snap.floatAt(0, 5), 10);
  // Row 3 now has no storage, so this read works only because the retired flag is tested before
  // the cell.
  EXPECT_EQ(person.GatherInts(score, std::vector<int64_t>{3}), (std::vector<int64_t>{0}));
  st->CommitPartition(partition);
}

TEST(ReferenceTargets, IDsAndRetiredRowsOfTheTargetMachine) {
  TestWorld w;
  auto st = w.MakeStore(LayoutSegmented);
  Archetype& person = *st->Archetype(0);
  Archetype& house = *st->Archetype(1);
  // The rows go to archetype 1, the target of person's reference slot 0.
  TestWorld::Add(*st, 1, &w.idle, 2);
  st->Access({1, 0}).SetInt(w.hID, 11);
  st->Access({1, 1}).SetInt(w.hID, 12);

  const auto ids = person.ReferenceTargetIDs(0);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(std::vector<int64_t>(ids->begin(), ids->end()), (std::vector<int64_t>{11, 12}));
  EXPECT_FALSE(house.ReferenceTargetIDs(0).has_value());  // Rock has no "ID"
  EXPECT_FALSE(person.ReferenceTargetIDs(2).has_value());
  // A negative slot must give no value instead of indexing ReferenceSlots.
  EXPECT_FALSE(person.ReferenceTargetIDs(-1).has_value());
  EXPECT_FALSE(person.ReferenceTargetRetired(0).has_value());  // no retired segment

  house.RetireSegment(0);
  const auto retired = person.ReferenceTargetRetired(0);
  ASSERT_TRUE(retired.has_value());
  // Both rows lie in segment 0, so retiring that one segment marks both.
  EXPECT_EQ(*retired, (std::vector<bool>{true, true}));

  auto flat = w.MakeStore(LayoutFlat);
  // A flat target has no segments, so there is nothing that could be retired.
  EXPECT_FALSE(flat->Archetype(0)->ReferenceTargetRetired(0).has_value());
}

TEST(Dimensions, ResolveFallsBackToTheIndexText) {
  TestWorld w;
  auto st = w.MakeStore(LayoutFlat);
  Archetype& person = *st->Archetype(0);
  EXPECT_EQ(person.resolveDimension(1), "dim#1");  // no registry
  EXPECT_TRUE(person.DimensionValues().empty());
  TestWorld::Add(*st, 0, &w.idle, 1);
  st->Access({0, 0}).InternDimension("red");
  st->Access({0, 0}).InternDimension("blue");
  // "blue" was interned second and is found at index 2.
  EXPECT_EQ(person.resolveDimension(2), "blue");
  // An index without a text, too high or negative, gives its number back rather than failing.
  EXPECT_EQ(person.resolveDimension(7), "dim#7");
  EXPECT_EQ(person.resolveDimension(-1), "dim#-1");
}

}  // namespace
}  // namespace ot::store
