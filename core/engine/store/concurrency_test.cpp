// Partitions running synchronous turns at once on one store: each reads its snapshot while it
// writes and commits its own machines, and between turns every task reads the committed rows
// of the other partitions. Run under ThreadSanitizer by scripts/test --tsan.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/store/test_world.h"

namespace ot::store {
namespace {

using model::EntityHandle;
using model::ValueTypeEnum;

constexpr int kPartitions = 4;
constexpr int kTurns = 6;
constexpr int64_t kStartRows = segSize - 40;  // appends cross into a second segment mid-run
constexpr int64_t kSpawnsPerTurn = 16;

struct Machines {
  std::vector<model::StateMachine> list;
  model::State idle{.Name = "Idle"};
  Machines() {
    for (int p = 0; p < kPartitions; ++p) {
      model::StateMachine m{.Name = "M" + std::to_string(p)};
      testing::AddField(m, {.Name = "value", .ValueType = ValueTypeEnum::kFloat});
      testing::AddField(m, {.Name = "turn"});
      testing::AddField(m, {.Name = "kind", .ValueType = ValueTypeEnum::kDimension});
      list.push_back(std::move(m));
    }
  }
};

// One partition's synchronous turn on machine p: snapshot, write every active row in two
// halves (checking between them that the snapshot frame still shows the turn's start), spawn
// rows, commit and activate them.
void RunTurn(ArchetypeEntityStore& st, model::MachineIdx p, int turn, const model::State* idle) {
  const std::array<model::MachineIdx, 1> mine{p};
  Archetype& a = *st.Archetype(p);
  st.SnapshotPartition(mine);
  const Frame snap = st.Frame(model::Frame::kSnapshot);
  const Frame live = st.Frame(model::Frame::kLive);
  const int64_t n = a.ActiveCount;
  const model::PayloadValue one{.Kind = ValueTypeEnum::kFloat, .F = 1};
  for (int64_t row = 0; row < n / 2; ++row) {
    ArchetypeView v = st.Access({p, row});
    ASSERT_TRUE(v.WriteField(0, model::UpdateOp::kAdd, ValueTypeEnum::kFloat, one));
    v.SetInt(1, turn);
    v.SetDimension(2, v.InternDimension("turn-" + std::to_string(turn)));
  }
  for (int64_t i = 0; i < kSpawnsPerTurn; ++i) a.appendRow(idle);  // pending: not in the snapshot
  int64_t behind = 0;
  snap.ForEach(a.Machine->Name, [&](EntityHandle, ArchetypeView v) {
    behind += snap.Float(v, 0) == turn - 1 && snap.Int(v, 1) == turn - 1 ? 0 : 1;
  });
  EXPECT_EQ(behind, 0) << "the snapshot frame showed a half-written turn";
  for (int64_t row = n / 2; row < n; ++row) {
    ArchetypeView v = st.Access({p, row});
    ASSERT_TRUE(v.WriteField(0, model::UpdateOp::kAdd, ValueTypeEnum::kFloat, one));
    v.SetInt(1, turn);
  }
  EXPECT_EQ(live.Float(st.Access({p, n - 1}), 0), turn);
  st.CommitPartition(mine);
  // The spawned rows join at the turn's value, so every active row agrees after the commit.
  for (int64_t row = a.ActiveCount; row < a.TotalCount; ++row) {
    ArchetypeView v = st.Access({p, row});
    v.SetFloat(0, turn);
    v.SetInt(1, turn);
  }
  a.ActiveCount = a.TotalCount;
}

TEST(Concurrency, PartitionsTakeSnapshotsWriteAndCommitAtOnce) {
  Machines ms;
  std::vector<const model::StateMachine*> ptrs;
  MachineIndex index;
  for (int p = 0; p < kPartitions; ++p) {
    ptrs.push_back(&ms.list[static_cast<size_t>(p)]);
    index[ms.list[static_cast<size_t>(p)].Name] = p;
  }
  auto st = NewArchetypeEntityStore(std::string(LayoutSegmented), ptrs, index);
  for (int p = 0; p < kPartitions; ++p) {
    st->SetDimensionRegistry(p, model::NewDimensionRegistry());  // one registry per partition
    testing::TestWorld::Add(*st, p, &ms.idle, kStartRows);
  }

  std::barrier sync(kPartitions);
  std::vector<std::thread> tasks;
  for (int p = 0; p < kPartitions; ++p) {
    tasks.emplace_back([&, p] {
      for (int turn = 1; turn <= kTurns; ++turn) {
        RunTurn(*st, p, turn, &ms.idle);
        sync.arrive_and_wait();
        // No turn runs now: every task reads every partition's committed rows in both frames.
        for (int q = 0; q < kPartitions; ++q) {
          const std::string& name = ms.list[static_cast<size_t>(q)].Name;
          EXPECT_EQ(st->Count(name), kStartRows + turn * kSpawnsPerTurn);
          for (const model::Frame sel : {model::Frame::kSnapshot, model::Frame::kLive}) {
            const Frame f = st->Frame(sel);
            int64_t stale = 0;
            f.ForEach(name, [&](EntityHandle, ArchetypeView v) { stale += f.Float(v, 0) == turn ? 0 : 1; });
            EXPECT_EQ(stale, 0) << "partition " << q << " turn " << turn;
          }
        }
        sync.arrive_and_wait();
      }
    });
  }
  for (std::thread& t : tasks) t.join();
  EXPECT_EQ(st->Archetype(0)->SegmentCount(), 2);
  EXPECT_EQ(st->Archetype(0)->DimensionValues().size(), static_cast<size_t>(kTurns + 1));
}

}  // namespace
}  // namespace ot::store
