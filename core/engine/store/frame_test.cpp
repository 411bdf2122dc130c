/*
 * Checks reads through the snapshot and live frames, path walks, register fills, searches by field
 * and row exports against a small world of Person and House rows. The parameterised tests run once
 * for each storage layout, and each gets a fresh store from the fixture. Tests that need the two
 * frames to differ take a snapshot of the partition, change live cells, compare, and then commit.
 * Retired segments and calls that stop the program have tests of their own outside the fixture,
 * because they depend on a particular layout or on a child process.
 */
#include "core/engine/store/frame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "base/log/log.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/store/test_world.h"

namespace ot::store {
namespace {

using model::EntityHandle;
using model::Frame::kLive;
using model::Frame::kSnapshot;
using testing::TestWorld;

// Person rows 0..2 and House rows 0..1; Person 0's home is House 0, Person 1's friend is
// Person 0.
class Frames : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    TestWorld::Add(*st, 0, &w.idle, 3);
    TestWorld::Add(*st, 1, &w.idle, 2);
    // refAt takes the slot first and the row second: slot 0 is a Person's home and slot 1 the
    // friend. The value is a handle of machine and row, so {1, 0} is House 0.
    st->Archetype(0)->refAt(0, 0) = {1, 0};
    st->Archetype(0)->refAt(1, 1) = {0, 0};
  }
  // Builds a path from reference slots alone. The hops' target machines stay at their default,
  // which the walk does not compare with what it reaches.
  model::PathExpr Path(std::vector<int64_t> slots) {
    model::PathExpr p{.Raw = "path"};
    for (const int64_t s : slots) p.Hops.push_back({.RefSlotIdx = s});
    return p;
  }

  // Must be declared before the store: members are initialised in this order and the store is made
  // from w. It also outlives the store, whose rows are given pointers to w's states.
  TestWorld w;
  std::unique_ptr<ArchetypeEntityStore> st = w.MakeStore(GetParam());
  // Machines 0 and 1, Person and House, are snapshotted and committed together.
  const std::array<model::MachineIdx, 2> partition{0, 1};
};

TEST_P(Frames, PathWithoutHopsIsTheStartInTheOwnFrame) {
  const Found f = st->Frames().Reader({.Own = kLive, .Other = kLive}).ResolvePathTarget({0, 2}, Path({}));
  EXPECT_TRUE(f.OK);
  EXPECT_EQ(f.Handle, (EntityHandle{0, 2}));
  EXPECT_EQ(f.View.Handle(), (EntityHandle{0, 2}));
  const Found missing = st->Frames().Reader({.Own = kLive, .Other = kLive}).ResolvePathTarget({0, 9}, Path({}));
  EXPECT_FALSE(missing.OK);
  // The start handle comes back even though nothing was found, unlike a broken walk, which gives
  // an empty handle. Only OK and the null archetype tell the failure.
  EXPECT_EQ(missing.Handle, (EntityHandle{0, 9}));
  EXPECT_EQ(missing.View.arch, nullptr);
}

TEST_P(Frames, FirstHopReadsTheOwnFrameAndTheTargetTheOtherFrame) {
  st->SnapshotPartition(partition);
  const int64_t fresh = TestWorld::Add(*st, 1, &w.idle, 1);  // House 2 exists only live
  // From here the two frames disagree on Person 0's home: House 0 in the snapshot, the new House 2
  // live.
  st->Archetype(0)->refAt(0, 0) = {1, fresh};
  const model::PathExpr home = Path({0});

  // Own snapshot: the reference as the turn began, House 0.
  const Found old = st->Frames().Reader({.Own = kSnapshot, .Other = kLive}).ResolvePathTarget({0, 0}, home);
  EXPECT_TRUE(old.OK);
  EXPECT_EQ(old.Handle, (EntityHandle{1, 0}));
  // Own live: House 2, which the snapshot frame (Other) cannot read.
  const Found hidden = st->Frames().Reader({.Own = kLive, .Other = kSnapshot}).ResolvePathTarget({0, 0}, home);
  EXPECT_FALSE(hidden.OK);
  // The hop itself succeeds, since the live cell is set; it is the lookup of House 2 among the
  // snapshot's two rows that fails, and the result is the empty handle.
  EXPECT_EQ(hidden.Handle, (EntityHandle{-1, 0}));
  const Found now = st->Frames().Reader({.Own = kLive, .Other = kLive}).ResolvePathTarget({0, 0}, home);
  EXPECT_TRUE(now.OK);
  EXPECT_EQ(now.Handle, (EntityHandle{1, fresh}));
  EXPECT_EQ(now.View.Handle(), (EntityHandle{1, fresh}));
  st->CommitPartition(partition);
}

TEST_P(Frames, LaterHopsReadTheOtherFrame) {
  // Slot 1 and then slot 0: from Person 1 to the friend, Person 0, and on to that person's home.
  const model::PathExpr friendsHome = Path({1, 0});
  const Reader mixed = st->Frames().Reader({.Own = kLive, .Other = kSnapshot});
  st->SnapshotPartition(partition);
  st->Archetype(0)->refAt(0, 0) = {1, 1};  // Person 0 moves house; the snapshot keeps House 0
  const Found f = mixed.ResolvePathTarget({0, 1}, friendsHome);
  EXPECT_TRUE(f.OK);
  EXPECT_EQ(f.Handle, (EntityHandle{1, 0}));
  st->CommitPartition(partition);
  // After the commit the snapshot frame shows the live cell as well, so the same reader now
  // arrives at House 1.
  EXPECT_EQ(mixed.ResolvePathTarget({0, 1}, friendsHome).Handle, (EntityHandle{1, 1}));
}

TEST_P(Frames, BrokenChainIsNotFoundAndLogsWhereItBroke) {
  // The break is placed at the second hop, so that the start entity and the entity where the walk
  // stopped differ in the log line.
  st->Archetype(0)->refAt(0, 0) = {-1, 0};
  // The walk builds its message only when debug lines are enabled, so the level has to be lowered
  // before the call.
  log::Default().SetMinLevel(log::Level::kDebug);
  ::testing::internal::CaptureStderr();
  const Found f = st->Frames().Reader({.Own = kLive, .Other = kLive}).ResolvePathTarget({0, 1}, Path({1, 0}));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Restored ahead of the checks, because the default logger is shared with the tests that run
  // afterwards.
  log::Default().SetMinLevel(log::Level::kInfo);
  EXPECT_FALSE(f.OK);
  EXPECT_EQ(f.Handle, (EntityHandle{-1, 0}));
  EXPECT_EQ(f.View.arch, nullptr);
  EXPECT_NE(logged.find("DEBUG resolvePathTarget: unset reference mid-chain "
                        "entity=\"{MachineIdx:0 Row:1}\" hop_slot=0 at_entity=\"{MachineIdx:0 Row:0}\""),
            std::string::npos)
      << logged;
}

TEST_P(Frames, ReachedReadsBothFramesAsOther) {
  const Reader r = st->Frames().Reader({.Own = kLive, .Other = kSnapshot}).Reached();
  EXPECT_EQ(r.Reads(), (model::Reads{.Own = kSnapshot, .Other = kSnapshot}));
  // Frames taken from a reader carry the store but not the reader's choice of frames, so a new
  // reader can select live again.
  EXPECT_EQ(r.Frames().Reader({.Own = kLive, .Other = kLive}).Reads(), model::Both(kLive));
}

TEST_P(Frames, DerivedAgeAndTypedValues) {
  st->Archetype(0)->CurrentTurn = 10;
  ArchetypeView v = st->Access({0, 0});
  const Frame live = st->Frame(kLive);
  // An entry turn later than the current turn, 11 against 10, gives age 0 and not -1.
  v.SetEntryTurn(11);
  EXPECT_EQ(live.Value(v, w.pAge), (model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .I = 0}));
  v.SetEntryTurn(5);
  EXPECT_EQ(live.Value(v, w.pAge).I, 5);
  EXPECT_EQ(live.DerivedAge(v), 5);
  // Int reads the column as it is and still sees 3, while Value and DerivedAge compute 5 from the
  // entry turn.
  EXPECT_EQ(live.Int(v, w.pAge), 3);  // the stored cell
  EXPECT_EQ(live.Value(v, w.pCash), (model::PayloadValue{.Kind = model::ValueTypeEnum::kFloat, .F = 10}));
  EXPECT_EQ(live.Value(v, w.pColour), (model::PayloadValue{.Kind = model::ValueTypeEnum::kDimension, .D = 2}));
  EXPECT_EQ(live.Value(v, w.pScore).I, 7);
  EXPECT_EQ(live.Value(v, w.pScore).Taxonomy, -1);
  const RowCells cells = live.Row(v);
  EXPECT_EQ(cells.Int(w.pScore), 7);
  EXPECT_EQ(cells.Float(w.pCash), 10);
  EXPECT_EQ(cells.Register(w.pScore), 7u);
  EXPECT_EQ(cells.Register(w.pCash), std::bit_cast<uint64_t>(10.0)) << "a float field's register holds its bits";
  EXPECT_TRUE(live.Holds(v));
  EXPECT_FALSE(live.Holds(ArchetypeView{}));
  // The machine has rows 0 to 2, so row 3 is the first one outside the frame's TotalCount.
  EXPECT_FALSE(live.Holds(ArchetypeView{st->Archetype(0), 3}));
}

// A fill of several registers reads each field from its own column at the row's cell: ints and
// floats interleaved, a field twice, and (segmented) rows in different segments.
TEST_P(Frames, RegistersFillEachFieldFromItsColumnAndRow) {
  // Three rows exist already, so the added ones run from row 3 to segSize + 2, and the last of
  // them lies in the second segment.
  const int64_t far = TestWorld::Add(*st, 0, &w.idle, segSize) + segSize - 1;
  const std::array<int64_t, 3> rows{0, 2, far};
  for (size_t k = 0; k < rows.size(); ++k) {
    ArchetypeView v = st->Access({0, rows[k]});
    // Each row and field gets its own value, so a read from a wrong column or row shows up as a
    // mismatch. Row index k = 2, for example, holds score 102, cash 2.5 and spot -5.
    v.SetInt(w.pScore, 100 + static_cast<int64_t>(k));
    v.SetFloat(w.pCash, 0.5 + static_cast<double>(k));
    v.SetInt(w.pSpot, -3 - static_cast<int64_t>(k));
  }
  const std::vector<model::ExprField> fields{
      {.Field = w.pCash}, {.Field = w.pScore}, {.Field = w.pSpot}, {.Field = w.pCash}};
  const Frame live = st->Frame(kLive);
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k]);
    const RowCells cells = live.Row(st->Access({0, rows[k]}));
    std::array<uint64_t, 5> regs{};
    // The array is one longer than the field list. The 99 must survive the fill, which shows that
    // nothing is written past the last field.
    regs[4] = 99;
    cells.Registers(fields, regs.data());
    const uint64_t cash = std::bit_cast<uint64_t>(0.5 + static_cast<double>(k));
    EXPECT_EQ(regs,
              (std::array<uint64_t, 5>{cash, 100 + k, static_cast<uint64_t>(-3 - static_cast<int64_t>(k)), cash, 99}));
    EXPECT_EQ(cells.Register(w.pScore), 100 + k);
  }
}

// The registers of each frame follow its own columns: the snapshot keeps the values it copied
// while the live row changes, and both read the current cells once the live columns have grown
// (and moved) and a new snapshot has been taken over them.
TEST_P(Frames, RegistersFollowEachFrameAcrossSnapshotsAndGrowth) {
  const std::vector<model::ExprField> fields{{.Field = w.pScore}, {.Field = w.pCash}};
  // The frame, the view and the row cells are made anew on each call, so no lookup is carried
  // across a snapshot or a growth of the columns.
  const auto registers = [&](model::Frame sel) {
    std::array<uint64_t, 2> regs{};
    st->Frame(sel).Row(st->Access({0, 1})).Registers(fields, regs.data());
    return regs;
  };
  const auto cells = [](int64_t score, double cash) {
    return std::array<uint64_t, 2>{static_cast<uint64_t>(score), std::bit_cast<uint64_t>(cash)};
  };
  const auto set = [&](int64_t score, double cash) {
    st->Access({0, 1}).SetInt(w.pScore, score);
    st->Access({0, 1}).SetFloat(w.pCash, cash);
  };
  set(4, 1.5);
  // The snapshot copies 4 and 1.5; the values set next reach only the live columns.
  st->SnapshotPartition(partition);
  set(5, 2.5);
  EXPECT_EQ(registers(kSnapshot), cells(4, 1.5));
  EXPECT_EQ(registers(kLive), cells(5, 2.5));
  st->CommitPartition(partition);

  // Adds enough rows to make the live columns grow while row 1 keeps its place.
  TestWorld::Add(*st, 0, &w.idle, 3 * segSize);
  set(6, 3.5);
  EXPECT_EQ(registers(kLive), cells(6, 3.5)) << "after the live columns grew";
  st->SnapshotPartition(partition);
  set(7, 4.5);
  EXPECT_EQ(registers(kSnapshot), cells(6, 3.5)) << "a snapshot of the grown columns";
  EXPECT_EQ(registers(kLive), cells(7, 4.5));
  st->CommitPartition(partition);
}

TEST_P(Frames, HandlesThatAddressNothingGiveEmptyResults) {
  const int64_t pending = TestWorld::Add(*st, 0, &w.idle, 1, /*pending=*/true);
  const Frame live = st->Frame(kLive);
  // In turn: an empty machine index, a machine that does not exist, a negative row, and a row past
  // the end.
  for (const EntityHandle h : {EntityHandle{-1, 0}, EntityHandle{3, 0}, EntityHandle{0, -1}, EntityHandle{0, 99}}) {
    EXPECT_EQ(st->Access(h).arch, nullptr);
    EXPECT_FALSE(live.Access(h).has_value());
    EXPECT_EQ(live.State(h), nullptr);
    EXPECT_FALSE(live.Reference(h, 0).has_value());
    EXPECT_FALSE(st->GetPassive(h));
    EXPECT_FALSE(st->ExportFields(h, true).has_value());
    // Must change nothing for such a handle. The passive count of 0 checked below would be higher
    // had a row been marked.
    st->SetState(h, &w.gone);
  }
  // A Person has reference slots 0 and 1, so 2 is the first index past them.
  EXPECT_FALSE(live.Reference({0, 0}, 2).has_value());
  EXPECT_FALSE(live.Reference({0, 0}, -1).has_value());
  EXPECT_FALSE(live.Reference({0, 2}, 0).has_value());  // an empty cell
  EXPECT_EQ(st->Archetype(0)->PassiveCount, 0);
  EXPECT_EQ(st->Count("Nobody"), 0);
  EXPECT_EQ(st->Count("Person"), 3);
  EXPECT_EQ(st->MachineName({-1, 0}), "");
  // The name depends on the machine index alone; row 99 does not exist and is not checked.
  EXPECT_EQ(st->MachineName({1, 99}), "House");
  // A pending row is accessible but never visited.
  EXPECT_EQ(st->Access({0, pending}).Handle(), (EntityHandle{0, pending}));
  int64_t visited = 0;
  // A visit to the pending row would add 100, so the total of 3 proves both that the three active
  // rows were seen and that the pending one was not.
  live.ForEach("Person", [&](EntityHandle h, ArchetypeView) { visited += h.Row == pending ? 100 : 1; });
  EXPECT_EQ(visited, 3);
  live.ForEach("Nobody", [&](EntityHandle, ArchetypeView) { ++visited; });
  EXPECT_EQ(visited, 3);
}

TEST_P(Frames, SetStateRaisesThePassiveCountOnce) {
  st->SetState({0, 1}, &w.gone);
  st->SetState({0, 1}, &w.gone);
  EXPECT_EQ(st->Archetype(0)->PassiveCount, 1);
  // Passive is not undone by returning to a state that is not passive: the flag stays set and the
  // count stays at 1.
  st->SetState({0, 1}, &w.idle);
  EXPECT_TRUE(st->GetPassive({0, 1}));
  EXPECT_EQ(st->Archetype(0)->PassiveCount, 1);
  EXPECT_EQ(st->Frame(kLive).State({0, 1}), &w.idle);
  EXPECT_EQ(st->Archetype(0)->stateIdxAt(1), 0);
  // A null state is accepted and is stored as index -1.
  st->SetState({0, 1}, nullptr);
  EXPECT_EQ(st->Archetype(0)->stateIdxAt(1), -1);
}

TEST_P(Frames, FindByFieldFindsTheFirstActiveMatch) {
  // Rows 1 and 2 share the score 9 and rows 0 and 2 share the cash 1.5, so each search also shows
  // that the lowest row wins.
  const int64_t scores[] = {5, 9, 9};
  const double cash[] = {1.5, std::numeric_limits<double>::quiet_NaN(), 1.5};
  for (int64_t r = 0; r < 3; ++r) {
    st->Access({0, r}).SetInt(w.pScore, scores[r]);
    st->Access({0, r}).SetFloat(w.pCash, cash[r]);
  }
  const int64_t pending = TestWorld::Add(*st, 0, &w.idle, 1, /*pending=*/true);
  // 42 occurs in the pending row alone, so finding it would mean that the search left the active
  // rows.
  st->Access({0, pending}).SetInt(w.pScore, 42);

  struct Case {
    const char* name;
    model::PlainValue value;
    model::FieldIdx field;
    int64_t row;  // -1 for no match
  };
  const Case cases[] = {
      {"int", int64_t{9}, w.pScore, 1},
      {"float", 1.5, w.pCash, 0},
      {"nan", std::numeric_limits<double>::quiet_NaN(), w.pCash, -1},
      {"pending_row", int64_t{42}, w.pScore, -1},
      {"text", std::string("9"), w.pScore, -1},
      {"truth_value", true, w.pScore, -1},
      {"none", model::PlainValue{}, w.pScore, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Found f = st->FindByField("Person", c.field, c.value);
    EXPECT_EQ(f.OK, c.row >= 0);
    EXPECT_EQ(f.Handle, (c.row >= 0 ? EntityHandle{0, c.row} : EntityHandle{}));
    // An empty view gives the empty handle, so this comparison also holds for the cases without a
    // match.
    EXPECT_EQ(f.View.Handle(), f.Handle);
  }
  EXPECT_FALSE(st->FindByField("Nobody", w.pScore, int64_t{9}).OK);
}

TEST_P(Frames, ForEachChildKeepsOrderAndSkipsWhatTheFrameCannotRead) {
  const int64_t pending = TestWorld::Add(*st, 0, &w.idle, 1, /*pending=*/true);
  auto& kids = st->Archetype(0)->collAt(0, 0);
  // Kept are rows 2, 1 and 2 again, since duplicates are not merged. Skipped are the empty handle,
  // the pending row, the unknown machine 7 and the negative row.
  kids = {{0, 2}, {-1, 0}, {0, pending}, {7, 0}, {0, 1}, {0, -4}, {0, 2}};
  std::vector<EntityHandle> seen;
  const Frame live = st->Frame(kLive);
  live.ForEachChild({0, 0}, 0, [&](EntityHandle h, ArchetypeView v) {
    EXPECT_EQ(v.Handle(), h);
    seen.push_back(h);
  });
  EXPECT_EQ(seen, (std::vector<EntityHandle>{{0, 2}, {0, 1}, {0, 2}}));
  seen.clear();
  live.ForEachChild({0, 0}, 1, [&](EntityHandle h, ArchetypeView) { seen.push_back(h); });
  // Row 9 does not exist, so the parent itself is rejected before a list is read.
  live.ForEachChild({0, 9}, 0, [&](EntityHandle h, ArchetypeView) { seen.push_back(h); });
  EXPECT_TRUE(seen.empty());
}

TEST_P(Frames, ExportFieldsPrintsFieldsAndReferences) {
  ArchetypeView p = st->Access({0, 0});
  // Interned first so that "blue" does not get the first index, and an export that ignored the
  // cell's index would print the wrong colour.
  p.InternDimension("red");
  p.SetDimension(w.pColour, p.InternDimension("blue"));
  p.SetInt(w.pID, 7);
  p.SetInt(w.pRegion, 1);
  p.SetInt(w.pSpot, spatial::LocationID::FromGrid(1, 2).Value());
  st->Access({1, 0}).SetInt(w.hID, 4);
  st->Archetype(0)->refAt(1, 0) = {0, 1};  // Person 1 has no id yet: id 0

  const auto plain = st->ExportFields({0, 0}, false);
  ASSERT_TRUE(plain.has_value());
  const FieldExport want{
      {"ID", std::string("Person-00000007")},
      {"cash", 10.0},
      {"colour", std::string("blue")},
      {"region", std::string("south")},
      {"spot", std::string("1:2")},
      {"item", std::string("A-1")},
      {"score", int64_t{7}},
      {"home_id", std::string("House-00000004")},
      {"friend_id", std::string("Person-00000000")},
  };
  EXPECT_EQ(*plain, want);

  const auto all = st->ExportFields({0, 0}, true);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->at("StateMachine"), model::PlainValue(std::string("Person")));
  EXPECT_EQ(all->at("Age"), model::PlainValue(int64_t{3}));
  // The two extra entries are "StateMachine" and the system field "Age"; ID is in both exports.
  EXPECT_EQ(all->size(), want.size() + 2);

  // Labels that do not exist print the number; an empty reference prints "".
  ArchetypeView q = st->Access({0, 2});
  // None of these three cells has a label: 5 is outside the taxonomy, 3 resolves to no catalog
  // entry, and dimension 9 was not interned.
  q.SetInt(w.pRegion, 5);
  q.SetInt(w.pItem, 3);
  q.SetDimension(w.pColour, 9);
  const auto other = st->ExportFields({0, 2}, false);
  EXPECT_EQ(other->at("region"), model::PlainValue(int64_t{5}));
  EXPECT_EQ(other->at("item"), model::PlainValue(int64_t{3}));
  EXPECT_EQ(other->at("colour"), model::PlainValue(std::string("dim#9")));
  EXPECT_EQ(other->at("home_id"), model::PlainValue(std::string()));
}

TEST_P(Frames, ExportFieldsOfAReferenceToAMachineWithoutID) {
  // Machine 2 has no ID field, and SetUp adds no rows to it, so the target has to be created here.
  TestWorld::Add(*st, 2, &w.idle, 1);
  st->Archetype(1)->refAt(0, 0) = {2, 0};
  const auto house = st->ExportFields({1, 0}, false);
  ASSERT_TRUE(house.has_value());
  EXPECT_FALSE(house->contains("owner_id"));
  // Only row 0 was added, so row 5 cannot be read. The key is then present with an empty string,
  // where a readable target without an ID left it out.
  st->Archetype(1)->refAt(0, 0) = {2, 5};  // not readable
  EXPECT_EQ(st->ExportFields({1, 0}, false)->at("owner_id"), model::PlainValue(std::string()));
}

// Each layout name reaches the fixture through GetParam, which passes it to MakeStore.
INSTANTIATE_TEST_SUITE_P(Layouts, Frames, ::testing::ValuesIn(testing::kLayouts), testing::LayoutName);

// Retired segments in the segmented layout: ForEach skips them whole, ForEachChild and path
// hops cannot read them, and a reference into one exports "".
TEST(FramesRetired, RetiredSegmentsAreNotRead) {
  TestWorld w;
  auto st = w.MakeStore(LayoutSegmented);
  // Fills segments 0 and 1 and puts three active rows in segment 2, so that there are rows to
  // visit on both sides of the segment retired below.
  TestWorld::Add(*st, 0, &w.idle, 2 * segSize + 3);
  TestWorld::Add(*st, 0, &w.idle, 2, /*pending=*/true);
  TestWorld::Add(*st, 1, &w.idle, 1);
  st->Archetype(0)->RetireSegment(1);
  const Frame live = st->Frame(kLive);

  int64_t visited = 0;
  int64_t inRetired = 0;
  live.ForEach("Person", [&](EntityHandle h, ArchetypeView) {
    ++visited;
    inRetired += (h.Row >> segShift) == 1 ? 1 : 0;
  });
  // Of 2 * segSize + 3 active rows the retired segment takes away segSize; the two pending rows
  // were not counted to begin with.
  EXPECT_EQ(visited, segSize + 3);
  EXPECT_EQ(inRetired, 0);

  st->Archetype(0)->collAt(0, 0) = {{0, segSize + 1}, {0, 1}};
  std::vector<EntityHandle> seen;
  live.ForEachChild({0, 0}, 0, [&](EntityHandle h, ArchetypeView) { seen.push_back(h); });
  EXPECT_EQ(seen, (std::vector<EntityHandle>{{0, 1}}));
  EXPECT_FALSE(live.Access({0, segSize}).has_value());
  EXPECT_EQ(st->Access({0, segSize}).Handle(), (EntityHandle{0, segSize}));  // the store does not check

  st->Archetype(0)->refAt(1, 0) = {0, segSize + 2};
  EXPECT_EQ(st->ExportFields({0, 0}, false)->at("friend_id"), model::PlainValue(std::string()));
  model::PathExpr viaFriend{.Hops = {{.RefSlotIdx = 1}}};
  // The reference cell is set, so the hop succeeds, and the walk fails only when it looks up the
  // target in the retired segment.
  EXPECT_FALSE(st->Frames().Reader(model::Both(kLive)).ResolvePathTarget({0, 0}, viaFriend).OK);
  // The store's own Access still reaches the retired row, so the value is really written there;
  // the search misses it because ForEach passes over the segment.
  st->Access({0, segSize + 5}).SetInt(w.pScore, 77);
  EXPECT_FALSE(st->FindByField("Person", w.pScore, int64_t{77}).OK);
}

TEST(StoreDeath, ProgrammingErrorsStopTheProgram) {
  TestWorld w;
  // The statement runs in a child process that is expected to end, so the test itself carries on
  // with the next check.
  EXPECT_DEATH(NewArchetypeEntityStore("columnar", {&w.person}, {{"Person", 0}}),
               "store.NewArchetypeEntityStore: unknown layout \"columnar\"");
  auto st = w.MakeStore(LayoutFlat);
  // 2 is the first value past live (1), and the constructor stops the program on it before any
  // column is read.
  EXPECT_DEATH(st->Frame(static_cast<model::Frame>(2)), "frame selector 2");
}

}  // namespace
}  // namespace ot::store
