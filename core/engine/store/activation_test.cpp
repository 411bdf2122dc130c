#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/engine/store/test_world.h"

namespace ot::store {
namespace {

using model::EntityHandle;
using ::testing::ElementsAre;
using testing::TestWorld;

class Activation : public ::testing::TestWithParam<const char*> {
 protected:
  TestWorld w;
  std::unique_ptr<ArchetypeEntityStore> st = w.MakeStore(GetParam());
  Archetype& person = *st->Archetype(0);
  const EntityHandle none{};
};

TEST_P(Activation, BulkActivationListsThePendingRowsAndMovesNothing) {
  TestWorld::Add(*st, 0, &w.idle, 1);
  TestWorld::Add(*st, 0, &w.idle, 2, true);
  TestWorld::Add(*st, 2, &w.idle, 1, true);
  EXPECT_EQ(st->PendingCount(), 3);
  const std::vector<model::MachineIdx> partition{1, 0};
  EXPECT_THAT(st->ActivatePendingPartition(partition), ElementsAre(EntityHandle{0, 1}, EntityHandle{0, 2}));
  EXPECT_EQ(person.ActiveCount, 3);
  EXPECT_EQ(st->PendingCount(), 1);
  EXPECT_THAT(st->ActivatePending(), ElementsAre(EntityHandle{2, 0}));
  EXPECT_THAT(st->ActivatePending(), ::testing::IsEmpty());
}

TEST_P(Activation, ActivatingTheFirstPendingRowOnlyRaisesTheActiveCount) {
  TestWorld::Add(*st, 0, &w.idle, 1);
  TestWorld::Add(*st, 0, &w.idle, 2, true);
  const SpawnActivation a = st->ActivateSpawnedRow({0, 1});
  EXPECT_FALSE(a.Moved);
  EXPECT_EQ(a.Activated, (EntityHandle{0, 1}));
  EXPECT_EQ(a.DisplacedOld, none);
  EXPECT_EQ(person.ActiveCount, 2);
}

TEST_P(Activation, AnActiveRowOrARowBeyondTheTotalChangesNothing) {
  TestWorld::Add(*st, 0, &w.idle, 1);
  TestWorld::Add(*st, 0, &w.idle, 1, true);
  for (const EntityHandle h : {EntityHandle{0, 0}, EntityHandle{0, 2}, EntityHandle{5, 1}, EntityHandle{}}) {
    EXPECT_FALSE(st->ActivateSpawnedRow(h).Moved);
  }
  EXPECT_EQ(person.ActiveCount, 1);
}

// The third pending row is activated ahead of the first: the two swap, and every reference
// and collection entry that named the first pending row follows it to its new number.
TEST_P(Activation, ActivatingALaterPendingRowRedirectsHandlesToTheRowThatMoved) {
  TestWorld::Add(*st, 0, &w.idle, 1);        // row 0, active
  TestWorld::Add(*st, 0, &w.idle, 3, true);  // rows 1, 2, 3 pending
  person.intAt(w.person.FieldMapping[w.pScore].SliceIndex, 1) = 11;
  person.intAt(w.person.FieldMapping[w.pScore].SliceIndex, 3) = 33;
  st->AppendToCollection({0, 0}, 0, {0, 1});  // kids of row 0 name the first pending row
  st->SetReference({0, 2}, 1, {0, 1});        // so does a friend reference
  const SpawnActivation a = st->ActivateSpawnedRow({0, 3});
  EXPECT_TRUE(a.Moved);
  EXPECT_EQ(a.Activated, (EntityHandle{0, 1}));
  EXPECT_EQ(a.DisplacedOld, (EntityHandle{0, 1}));
  EXPECT_EQ(a.DisplacedNew, (EntityHandle{0, 3}));
  EXPECT_EQ(person.ActiveCount, 2);
  EXPECT_EQ(person.intAt(w.person.FieldMapping[w.pScore].SliceIndex, 1), 33);
  EXPECT_EQ(person.intAt(w.person.FieldMapping[w.pScore].SliceIndex, 3), 11);
  EXPECT_THAT(person.collAt(0, 0), ElementsAre(EntityHandle{0, 3}));
  EXPECT_EQ(person.refAt(1, 2), (EntityHandle{0, 3}));
}

// One event spawns A deferred, then B instant. Activating B moves A from row 1 to row 2; the
// event's own list of spawned entities, its bindings and a message already queued for A must
// follow A, or the log's target id, the step's Spawned and the delivery would name B.
TEST_P(Activation, DeferredThenInstantSpawnRepointsEveryHeldHandle) {
  TestWorld::Add(*st, 0, &w.idle, 1);
  const EntityHandle a = {0, TestWorld::Add(*st, 0, &w.idle, 1, true)};  // deferred: stays pending
  std::vector<EntityHandle> spawned{a};
  std::map<std::string, EntityHandle> bindings{{"child", a}};
  std::vector<EntityHandle> queuedRecipients{a, {0, 0}};  // the partition's envelopes
  st->SetRowMovedHook(0, [&](EntityHandle from, EntityHandle to) {
    for (EntityHandle& h : queuedRecipients) h = h == from ? to : h;
  });

  const EntityHandle b = {0, TestWorld::Add(*st, 0, &w.idle, 1, true)};
  const SpawnActivation act = st->ActivateSpawnedRow(b);
  ASSERT_TRUE(act.Moved);
  act.Repoint(spawned);
  for (auto& [name, h] : bindings) h = act.Repointed(h);
  spawned.push_back(act.Activated);

  EXPECT_THAT(spawned, ElementsAre(EntityHandle{0, 2}, EntityHandle{0, 1}));
  EXPECT_EQ(bindings["child"], (EntityHandle{0, 2}));
  EXPECT_THAT(queuedRecipients, ElementsAre(EntityHandle{0, 2}, EntityHandle{0, 0}));
  EXPECT_EQ(person.ActiveCount, 2);  // B active at row 1, A still pending at row 2
}

TEST_P(Activation, ReferenceAndCollectionWritesIgnoreWhatTheyCannotAddress) {
  TestWorld::Add(*st, 0, &w.idle, 2);
  st->SetReference({0, 0}, -1, {1, 0});
  st->SetReference({0, 0}, 2, {1, 0});
  st->SetReference({0, 5}, 0, {1, 0});
  EXPECT_EQ(person.refAt(0, 0), none);
  st->SetReference({0, 0}, 0, {1, 0});
  st->SetReference({0, 0}, 0, none);  // the empty handle clears
  EXPECT_EQ(person.refAt(0, 0), none);
  st->AppendToCollection({0, 1}, 0, {0, 0});
  st->AppendToCollection({0, 1}, 0, {0, 0});
  st->AppendToCollection({0, 1}, 1, {0, 0});
  st->AppendToCollection({0, 9}, 0, {0, 0});
  EXPECT_THAT(person.collAt(0, 1), ElementsAre(EntityHandle{0, 0}, EntityHandle{0, 0}));
}

TEST_P(Activation, ForEachPendingVisitsRowsItsFunctionCreates) {
  TestWorld::Add(*st, 0, &w.idle, 1);
  TestWorld::Add(*st, 0, &w.idle, 1, true);
  std::vector<EntityHandle> seen;
  st->ForEachPending("Person", [&](EntityHandle h, ArchetypeView) {
    seen.push_back(h);
    if (seen.size() == 1) person.appendRow(&w.idle);
  });
  st->ForEachPending("Nobody", [&](EntityHandle h, ArchetypeView) { seen.push_back(h); });
  EXPECT_THAT(seen, ElementsAre(EntityHandle{0, 1}, EntityHandle{0, 2}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Activation, ::testing::ValuesIn(testing::kLayouts), testing::LayoutName);

TEST(ActivationSegmented, AppendingToAParentInARetiredSegmentDoesNothing) {
  TestWorld w;
  auto st = w.MakeStore(LayoutSegmented);
  Archetype& person = *st->Archetype(0);
  TestWorld::Add(*st, 0, &w.gone, segSize + 1);
  person.RetireSegment(0);
  st->AppendToCollection({0, 3}, 0, {0, segSize});
  st->AppendToCollection({0, segSize}, 0, {0, 3});
  EXPECT_TRUE(person.collAt(0, 3).empty());
  EXPECT_EQ(person.collAt(0, segSize).size(), 1u);
}

}  // namespace
}  // namespace ot::store
