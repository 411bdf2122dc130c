#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine/runtime/queue/cascade.h"
#include "core/engine/runtime/queue/cycle_guard.h"
#include "core/engine/runtime/queue/time_wheel.h"
#include "core/engine/runtime/queue/wake_heap.h"
#include "core/engine/store/test_world.h"

namespace ot::queue {
namespace {

Envelope At(int64_t when, int64_t tag) {
  auto msg = std::make_shared<model::Message>();
  msg->ID = tag;
  return Envelope{.Recipient = {.MachineIdx = 0, .Row = tag}, .When = when, .Msg = std::move(msg)};
}

std::vector<int64_t> Tags(Cascade& c) {
  std::vector<int64_t> tags;
  while (!c.Empty()) tags.push_back(c.Pop().Msg->ID);
  return tags;
}

// Peek reads the queue in pop order across the ring's wrap, and nothing past the tail.
TEST(Cascade, PeeksInPopOrderAcrossTheWrap) {
  Cascade c;
  c.Init(4);
  for (int64_t i = 0; i < 3; ++i) c.Push(At(0, -1));
  for (int64_t i = 0; i < 3; ++i) c.Pop();
  for (int64_t i = 0; i < 4; ++i) c.Push(At(0, i));  // head at slot 3, the rest wrapped
  ASSERT_EQ(c.Capacity(), 4);
  for (int64_t k = 0; k < 4; ++k) {
    ASSERT_NE(c.Peek(k), nullptr) << k;
    EXPECT_EQ(c.Peek(k)->Msg->ID, k);
  }
  EXPECT_EQ(c.Peek(4), nullptr);
  c.Pop();
  EXPECT_EQ(c.Peek(0)->Msg->ID, 1);
  EXPECT_EQ(c.Peek(3), nullptr);
}

TEST(Cascade, GrowsAndKeepsOrderAcrossTheWrap) {
  Cascade c;
  c.Init(64);
  // Move head and tail off zero so that growth has to unwrap the ring.
  for (int64_t i = 0; i < 10; ++i) c.Push(At(0, -1));
  for (int64_t i = 0; i < 10; ++i) c.Pop();
  for (int64_t i = 0; i < 65; ++i) c.Push(At(0, i));
  EXPECT_EQ(c.Capacity(), 128);
  std::vector<int64_t> want(65);
  for (int64_t i = 0; i < 65; ++i) want[static_cast<size_t>(i)] = i;
  EXPECT_EQ(Tags(c), want);

  Cascade empty;
  empty.Init(0);
  empty.Push(At(0, 1));
  EXPECT_EQ(empty.Capacity(), 16);
  EXPECT_EQ(Tags(empty), std::vector<int64_t>{1});
}

// An envelope that owns its message keeps it alive in the cascade after its sender lets go:
// Pop hands the hold on with the envelope, Take keeps it until ReleaseTaken on an empty ring.
// One that does not own its message gets the same pointer back and no hold.
TEST(Cascade, HoldsOwnedMessagesUntilPoppedOrReleased) {
  Cascade c;
  c.Init(4);
  std::weak_ptr<const model::Message> popped, taken, waiting;
  {
    Envelope a = At(0, 1), b = At(0, 2), d = At(0, 3);
    popped = a.Msg;
    taken = b.Msg;
    waiting = d.Msg;
    c.Push(std::move(a));
    c.Push(std::move(b));
    c.Push(std::move(d));
  }
  {
    const Envelope first = c.Pop();
    EXPECT_EQ(first.Msg->ID, 1);
    EXPECT_EQ(first.Msg.use_count(), 1);
  }
  EXPECT_TRUE(popped.expired());

  const CascadeEntry second = c.Take();
  EXPECT_EQ(second.Msg->ID, 2);
  c.ReleaseTaken();  // the third is still queued: every hold stays
  EXPECT_FALSE(taken.expired());
  EXPECT_EQ(c.Take().Msg->ID, 3);
  c.ReleaseTaken();
  EXPECT_TRUE(taken.expired());
  EXPECT_TRUE(waiting.expired());

  const model::Message elsewhere{.ID = 4};
  c.Push(Envelope{.Msg = std::shared_ptr<const model::Message>(std::shared_ptr<const void>(), &elsewhere)});
  c.Push(CascadeEntry{.Depth = 2, .When = 7, .Msg = &elsewhere});
  const Envelope aliased = c.Pop();
  EXPECT_EQ(aliased.Msg.get(), &elsewhere);
  EXPECT_EQ(aliased.Msg.use_count(), 0);
  const Envelope plain = c.Pop();
  EXPECT_EQ(plain.Msg.get(), &elsewhere);
  EXPECT_EQ(plain.Depth, 2);
  EXPECT_EQ(plain.When, 7);
}

TEST(CycleGuard, CountsEachSignatureApartUntilReset) {
  const CascadeSig base{
      .Recipient = {.MachineIdx = 1, .Row = 7}, .Sender = {.MachineIdx = 0, .Row = 3}, .Message = 2, .Depth = 1};
  // Each member on its own makes a different signature.
  std::vector<CascadeSig> others(6, base);
  others[0].Recipient.MachineIdx = 0;
  others[1].Recipient.Row = 8;
  others[2].Sender.MachineIdx = 1;
  others[3].Sender.Row = 4;
  others[4].Message = 0;
  others[5].Depth = 2;

  CycleGuard guard;
  guard.Reset();
  EXPECT_EQ(guard.Count(base), 1);
  EXPECT_EQ(guard.Count(base), 2);
  for (const CascadeSig& s : others) EXPECT_EQ(guard.Count(s), 1);
  EXPECT_EQ(guard.Count(base), 3);
  guard.Reset();
  EXPECT_EQ(guard.Count(base), 1);
  for (const CascadeSig& s : others) EXPECT_EQ(guard.Count(s), 1);
}

// With a limit, the first `limit` signatures of a drain are only noted (count 0); from the
// next one on every count is the exact one, the noted signatures included, so a count above the
// limit is never missed. Checked against a guard that looks up every signature, over two drains.
TEST(CycleGuard, NotesTheFirstSignaturesOfADrainAndStillCountsExactlyPastTheLimit) {
  auto sig = [](int64_t row) {
    return CascadeSig{.Recipient = {.MachineIdx = 0, .Row = row}, .Sender = {.MachineIdx = 1, .Row = 2}};
  };
  // Rows of one drain: a signature repeated well past every limit below, with others between.
  std::vector<int64_t> rows;
  for (int64_t i = 0; i < 40; ++i) rows.push_back(i % 3 == 0 ? 5 : i % 7);
  for (const int64_t limit : {1, 3, 10, 100}) {
    CycleGuard noting, exact;
    for (int drain = 0; drain < 2; ++drain) {
      noting.Reset(limit);
      exact.Reset();
      for (size_t i = 0; i < rows.size(); ++i) {
        const int64_t want = exact.Count(sig(rows[i]));
        const int64_t got = noting.Count(sig(rows[i]));
        if (static_cast<int64_t>(i) < limit) {
          EXPECT_EQ(got, 0) << "limit " << limit << " drain " << drain << " at " << i;
        } else {
          EXPECT_EQ(got, want) << "limit " << limit << " drain " << drain << " at " << i;
        }
      }
    }
  }
}

TEST(CycleGuard, KeepsCountsWhileTheTableGrows) {
  CycleGuard guard;
  auto sig = [](int64_t row) {
    return CascadeSig{.Recipient = {.MachineIdx = 0, .Row = row}, .Sender = {.MachineIdx = 0, .Row = 0}};
  };
  for (int64_t row = 0; row < 1000; ++row) EXPECT_EQ(guard.Count(sig(row)), 1);
  for (int64_t row = 0; row < 1000; ++row) EXPECT_EQ(guard.Count(sig(row)), 2);
  guard.Reset();
  for (int64_t row = 0; row < 1000; ++row) EXPECT_EQ(guard.Count(sig(row)), 1);
}

TEST(TimeWheel, DrainsWhatIsDueInPopOrder) {
  TimeWheel wheel;
  for (auto [when, tag] : std::vector<std::pair<int64_t, int64_t>>{{6, 0}, {5, 1}, {3, 2}, {5, 3}}) {
    wheel.Schedule(At(when, tag));
  }
  Cascade cascade;
  cascade.Init(64);
  EXPECT_EQ(wheel.DrainDue(5, cascade), 3);
  EXPECT_EQ(wheel.PeekWhen(), 6);
  // Equal times leave in heap order, not push order: the 5 pushed last sifted above the first.
  EXPECT_EQ(Tags(cascade), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(wheel.DrainDue(5, cascade), 0);
  TimeWheel none;
  EXPECT_EQ(none.PeekWhen(), -1);
}

TEST(TimeWheel, RestoredHeapPopsEqualTimesInTheSameOrder) {
  TimeWheel wheel;
  const int64_t whens[] = {4, 2, 4, 2, 9, 4, 2, 7, 4, 2, 4};
  for (size_t i = 0; i < std::size(whens); ++i) wheel.Schedule(At(whens[i], static_cast<int64_t>(i)));

  TimeWheel restored;
  restored.Restore({wheel.Items().begin(), wheel.Items().end()});

  Cascade a, b;
  a.Init(4);
  b.Init(4);
  wheel.DrainDue(100, a);
  restored.DrainDue(100, b);
  EXPECT_EQ(Tags(a), Tags(b));
}

class WakeHeapTest : public ::testing::Test {
 protected:
  store::testing::TestWorld world;
  std::unique_ptr<store::ArchetypeEntityStore> st = world.MakeStore("flat");
  void SetUp() override { store::testing::TestWorld::Add(*st, 0, &world.idle, 4); }
  void SetWake(int64_t row, int64_t when) { st->Archetype(0)->nextWakeAt(row) = when; }
  static model::EntityHandle Person(int64_t row) { return {.MachineIdx = 0, .Row = row}; }
};

TEST_F(WakeHeapTest, MovedWakeIsDeliveredOnlyAtItsNewTurn) {
  WakeHeap wakes;
  SetWake(0, 7);
  wakes.Push(Person(0), 7);
  SetWake(0, 9);
  wakes.Push(Person(0), 9);

  std::vector<WakeEntry> due;
  EXPECT_TRUE(wakes.PopDue(*st, 7, due).empty());
  EXPECT_EQ(wakes.PopDue(*st, 9, due), (std::vector<WakeEntry>{{Person(0), 9}}));
  EXPECT_EQ(wakes.Len(), 0);
}

TEST_F(WakeHeapTest, NextDueSkipsWhatIsPastOrStale) {
  WakeHeap wakes;
  SetWake(0, 8);
  wakes.Push(Person(0), 8);
  SetWake(1, 13);  // the entry for 12 no longer matches
  wakes.Push(Person(1), 12);
  SetWake(2, 15);
  wakes.Push(Person(2), 15);
  EXPECT_EQ(wakes.NextDue(*st, 10), 15);
  EXPECT_EQ(wakes.Len(), 1);

  // A passive entity, or a machine the store does not have, never wakes.
  SetWake(3, 20);
  wakes.Push(Person(3), 20);
  st->Archetype(0)->passiveAt(3) = 1;
  wakes.Push({.MachineIdx = 9, .Row = 0}, 16);
  std::vector<WakeEntry> due;
  EXPECT_EQ(wakes.PopDue(*st, 30, due), (std::vector<WakeEntry>{{Person(2), 15}}));
  EXPECT_EQ(wakes.NextDue(*st, 30), -1);
}

TEST_F(WakeHeapTest, RestoreKeepsTheSavedOrder) {
  WakeHeap wakes;
  for (int64_t row = 0; row < 4; ++row) {
    SetWake(row, 5);
    wakes.Push(Person(row), 5);
  }
  WakeHeap restored;
  restored.Restore(wakes.Items());
  std::vector<WakeEntry> a, b;
  EXPECT_EQ(wakes.PopDue(*st, 5, a), restored.PopDue(*st, 5, b));
  EXPECT_EQ(a.size(), 4u);
}

}  // namespace
}  // namespace ot::queue
