/*
 * Checks the exact text of checkpoint names and timestamps for fixed instants, and the shape of
 * generated ids. The instants are built from calendar days on system_clock, so the expected
 * strings hold whatever the machine's time zone.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/filesystem/filelayout/ids.h"

namespace ot::filelayout {
namespace {

using namespace std::chrono;

TEST(CheckpointSegment, NamesTimeTurnAndId) {
  const sys_days day = 2026y / March / 14;
  const system_clock::time_point made = day + 9h + 5min + 3s + 999ms;
  EXPECT_EQ(CheckpointSegment(made, 42, "0123456789ab"), "20260314-090503-t0000042-0123456789ab");
  // Seven digits is a minimum width: 42 is padded to 0000042, while 12345678 keeps all eight.
  EXPECT_EQ(CheckpointSegment(made, 12'345'678, "0123456789ab"), "20260314-090503-t12345678-0123456789ab");
  EXPECT_EQ(CheckpointSegment(made, 0, "0123456789ab"), "20260314-090503-t0000000-0123456789ab");
}

TEST(FormatTimestamp, DropsFractionsTowardsThePast) {
  // Rounding towards zero would give 19700101-000000 here.
  const system_clock::time_point before_epoch = sys_days{1970y / January / 1} - 500ms;
  EXPECT_EQ(FormatTimestamp(before_epoch), "19691231-235959");
  EXPECT_EQ(FormatTimestamp(sys_days{2000y / February / 29} + 23h + 59min + 59s), "20000229-235959");
}

TEST(NewID, TwelveLowercaseHexDigits) {
  const std::string a = NewID();
  const std::string b = NewID();
  for (const std::string& id : {a, b}) {
    EXPECT_EQ(id.size(), 12u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ot::filelayout
