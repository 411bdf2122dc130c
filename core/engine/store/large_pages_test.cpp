#include "core/engine/store/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ot::store {
namespace {

// Grows a column cell by cell to `rows` and reads every cell back: the buffers on either side
// of the large-page threshold, and the moves between them as the column grows, keep the cells.
TEST(LargePages, ColumnsKeepTheirCellsAcrossTheThreshold) {
  constexpr size_t kThreshold = kLargePage / sizeof(int64_t);
  for (size_t rows : {size_t{0}, size_t{1}, kThreshold - 1, kThreshold, kThreshold + 1, 3 * kThreshold + 5}) {
    SCOPED_TRACE(rows);
    LargeColumn<int64_t> cells;
    for (size_t i = 0; i < rows; ++i) cells.push_back(static_cast<int64_t>(i) * 7 - 3);
    if (cells.capacity() >= kThreshold) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(cells.data()) % kLargePage, 0u) << "a large buffer starts on a page";
    }
    LargeColumn<int64_t> copy = cells;
    copy.shrink_to_fit();  // a large buffer handed back for one of the copy's own size
    for (size_t i = 0; i < rows; ++i) {
      ASSERT_EQ(cells[i], static_cast<int64_t>(i) * 7 - 3) << i;
      ASSERT_EQ(copy[i], cells[i]) << i;
    }
  }
}

}  // namespace
}  // namespace ot::store
