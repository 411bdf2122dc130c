#include "core/engine/runtime/partition.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ot::runtime {
namespace {

// A worklist entry gives back the handle it was made from, rows past 32 bits and the largest
// machine index and row included.
TEST(Worklist, EntriesGiveBackTheirHandles) {
  const model::EntityHandle handles[] = {
      {0, 0}, {3, 12'345}, {1, (int64_t{1} << 32) + 5}, {(int64_t{1} << 24) - 1, (int64_t{1} << 40) - 1}};
  for (const model::EntityHandle& h : handles) {
    SCOPED_TRACE(testing::Message() << h.MachineIdx << "/" << h.Row);
    const EntitySnap e(h);
    EXPECT_EQ(e.Machine(), h.MachineIdx);
    EXPECT_EQ(e.Row(), h.Row);
    EXPECT_EQ(e.Handle(), h);
  }
  EXPECT_NE(EntitySnap({1, 5}), EntitySnap({1, (int64_t{1} << 32) + 5}));
  EXPECT_NE(EntitySnap({0, 1}), EntitySnap({1, 0}));
}

}  // namespace
}  // namespace ot::runtime
