#include "core/engine/runtime/partition_plans.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

// A machine of one counter, its rows in the flat layout.
constexpr const char* kCounters = R"(type: ostrel_scenario
name: Counters
state_machines:
  Counter:
    init_state: On
    spawn: {seed: 4}
    fields: {counters: [{name: count, init: 0}]}
    states:
      On:
        events:
          - {name: tick, actions: [{type: update, field: count, operator: add, value: 1}]}
        probabilities: [[0, 1]]
)";

// The row fetch plans give the cells of the archetype's columns where they are now: after
// appends that moved the columns, a plan taken again points at the new cells, not at the
// freed ones, and covers the new rows.
TEST(RowFetchPlans, APlanIsMadeAgainOnceItsArchetypesColumnsMoved) {
  testing::TestRun t(kCounters);
  ASSERT_NE(t.run, nullptr);
  store::Archetype& a = *t.run->Store->Archetype(0);
  ASSERT_FALSE(a.segmented);
  const model::FieldSlot count = (*a.FieldMap)[static_cast<size_t>(store::fieldNamed(*a.Machine, "count"))];
  const FieldPrefetch fields{.liveInts = {count.SliceIndex}, .liveIntCount = 1};
  RowFetchPlans plans;
  plans.Size(1);
  // The counter's cells are the plan's last step cells.
  const auto countCell = [&](int64_t row) {
    const RowFetch& plan = plans.Fresh(0, a, false, fields, SendPrefetch{});
    EXPECT_EQ(plan.rows, a.TotalCount);
    return plan.stepCells[plan.stepCount - 1].At(row);
  };
  EXPECT_EQ(countCell(3), reinterpret_cast<const char*>(&a.intAt(count.SliceIndex, 3)));

  const uint64_t moves = a.columnMoves;
  for (int i = 0; i < 1000; ++i) a.appendRow(&a.Machine->States[0]);
  ASSERT_NE(a.columnMoves, moves);
  EXPECT_EQ(countCell(3), reinterpret_cast<const char*>(&a.intAt(count.SliceIndex, 3)));
  EXPECT_EQ(countCell(1003), reinterpret_cast<const char*>(&a.intAt(count.SliceIndex, 1003)));
}

}  // namespace
}  // namespace ot::runtime
