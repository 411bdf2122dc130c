/*
 * Checks that SeedRows returns rows equal to those added, whether they are read by index, by
 * iteration or from an initializer list. ExpectSameRow compares one row member by member, and the
 * test feeds it rows chosen to reach each packed form.
 */
#include "core/engine/model/seeding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ot::model {
namespace {

void ExpectSameRow(const SeedRow& got, const SeedRow& want) {
  EXPECT_EQ(got.State, want.State);
  EXPECT_EQ(got.ID, want.ID);
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test goes
  // on to its next row.
  ASSERT_EQ(got.Values.size(), want.Values.size());
  for (size_t v = 0; v < want.Values.size(); ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(got.Values[v].Field, want.Values[v].Field);
    EXPECT_EQ(got.Values[v].Int, want.Values[v].Int);
    // Bits, so that -0.0 and NaN count as kept.
    EXPECT_EQ(std::signbit(got.Values[v].Float), std::signbit(want.Values[v].Float));
    // NaN is unequal to itself, so EXPECT_EQ would fail even on a value that was kept.
    if (std::isnan(want.Values[v].Float)) {
      EXPECT_TRUE(std::isnan(got.Values[v].Float));
    } else {
      EXPECT_EQ(got.Values[v].Float, want.Values[v].Float);
    }
    EXPECT_EQ(got.Values[v].Dimension, want.Values[v].Dimension);
  }
  ASSERT_EQ(got.Refs.size(), want.Refs.size());
  for (size_t r = 0; r < want.Refs.size(); ++r) {
    EXPECT_EQ(got.Refs[r].Slot, want.Refs[r].Slot);
    EXPECT_EQ(got.Refs[r].Column, want.Refs[r].Column);
    EXPECT_EQ(got.Refs[r].Raw, want.Refs[r].Raw);
  }
}

// Every row reads back as it was added, whatever its values set: one member each, none, several
// at once, signed zero and NaN, fields past 32 bits, references on some rows only.
TEST(SeedRows, RowsReadBackAsAdded) {
  // The values ending each row are 2, 2, 6, 8 and 8. The empty second row and the last row, which
  // has only a reference, have spans of no values and must not pick up a neighbour's. The value
  // with three members set and the one with Field 2^40 are the two stored whole.
  const std::vector<SeedRow> rows = {
      {.State = 2, .ID = 7, .Values = {{.Field = 0, .Int = -5}, {.Field = 1, .Float = 1.5}}},
      {},
      {.State = 1,
       .Values = {{.Field = 3, .Dimension = "red"},
                  {.Field = 4},
                  {.Field = 5, .Float = -0.0},
                  {.Field = 6, .Float = std::numeric_limits<double>::quiet_NaN()}},
       .Refs = {{.Slot = 0, .Column = "owner", .Raw = "Shop#3"}, {.Slot = 1, .Column = "home", .Raw = "h"}}},
      {.State = -1,
       .ID = std::numeric_limits<int64_t>::max(),
       .Values = {{.Field = 2, .Int = 1, .Float = 2, .Dimension = "both"},
                  {.Field = int64_t{1} << 40, .Int = std::numeric_limits<int64_t>::min()}}},
      {.Refs = {{.Slot = 3, .Column = "c", .Raw = ""}}},
  };
  SeedRows packed;
  // 8 is the total over all rows: 2 + 0 + 4 + 2 + 0.
  packed.reserve(rows.size(), 8);
  for (const SeedRow& row : rows) packed.push_back(row);
  ASSERT_EQ(packed.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSameRow(packed[i], rows[i]);
  }
  size_t i = 0;
  for (const SeedRow& row : packed) ExpectSameRow(row, rows[i++]);
  EXPECT_EQ(i, rows.size());

  const SeedRows listed = {rows[0], rows[2]};
  ASSERT_EQ(listed.size(), 2u);
  ExpectSameRow(listed[1], rows[2]);
  EXPECT_TRUE(SeedRows().empty());
}

}  // namespace
}  // namespace ot::model
